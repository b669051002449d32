#pragma once

#include "AnsweringWatch.h"
#include "Clock.h"
#include "ReplyFormats.h"
#include "UpsState.h"

#include <QChar>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <array>
#include <optional>
#include <variant>
#include <vector>

namespace zorvanta::monitoring {

// What the evaluation remembers from one status reply to the next. It lives for the whole run
// and is not reset when monitoring stops and starts again.
struct EvaluationMemory {
    // An outage is in progress: set by the first reply with the power-fail flag, cleared by
    // the first reply without it.
    bool PowerFailState = false;
    // The machine has woken from a sleep since the last reply with the power-fail flag: the
    // next such reply starts an outage anew, as if none were in progress. What the outage had armed
    // went with the sleep, and an outage that goes on through it must arm the policy again.
    bool WokenSinceLastPowerFail = false;
    // The AVR and battery-low flags of the last evaluated status field.
    bool AVRState = false;
    bool BatteryLowState = false;
    // Lowest and highest input voltage of the replies without the power-fail flag; the start
    // values give way to the first reading.
    long double MinInputVoltage = 1e9L;
    long double MaxInputVoltage = 0.0L;
    // Position of the progress spinner, 0 to 7.
    int ProgressStep = 0;
    // Whether the UPS answers the status queries.
    AnsweringWatch Answering;
};

// Everything one evaluation reads: the latest stream and what the window's controls hold at
// this moment. The members named after controls carry that control's value.
struct EvaluationInput {
    StreamSnapshot Stream;
    bool MonitoringActive = false;
    bool Q1Supported = false;
    bool QSSupported = false;
    // Up-down positions of the full and empty battery thresholds, in tenths of a volt.
    int FullBatteryVoltageUD = 0;
    int EmptyBatteryVoltageUD = 0;
    // The minimum battery voltage as its edit shows it, and whether it may trigger the
    // power-fail action.
    QString MinVoltageE;
    bool MinVoltageCB = false;
    // Whether each kind of event is sent as a notice at all ...
    bool PowerFailCB = false;
    bool AVRCB = false;
    bool BatteryLowCB = false;
    // ... and by which transports.
    bool SMTPWarningsCB = false;
    bool LANWarningsCB = false;
    // Push notices are on and their warnings chosen.
    bool PushWarnings = false;
};

inline constexpr int kTrayIconNormal = 0;
inline constexpr int kTrayIconAvr = 1;
inline constexpr int kTrayIconPowerFail = 2;
// The UPS does not answer: the readings are not current.
inline constexpr int kTrayIconNotAnswering = 3;

enum class BalloonIcon { Information, Warning };

// A balloon hint of the tray icon; the window decides whether balloons are shown at all.
struct BalloonAction {
    QString Title;
    QString Text;
    BalloonIcon Icon = BalloonIcon::Information;

    bool operator==(const BalloonAction&) const = default;
};

// One line of the event log, stamped with the event time.
struct LogAction {
    QString Text;
    QDateTime EventTime;

    bool operator==(const LogAction&) const = default;
};

// The operations of the power-fail policy that an event calls.
enum class PolicyCall { ArmDelayAction, CancelPowerFailAction, TriggerVoltageAction };

// An event notice to build with the kind, text and event time and to send by each chosen
// transport: first by e-mail, then, built anew, as a LAN message, then as a push notice.
// Present only when at least one transport is chosen.
struct NoticeAction {
    QString Kind; // "Warning" or "Information"
    QString Text;
    QDateTime EventTime;
    bool SendEMail = false;
    bool SendLAN = false;
    bool SendPush = false;

    bool operator==(const NoticeAction&) const = default;
};

using EvaluationAction = std::variant<BalloonAction, LogAction, PolicyCall, NoticeAction>;

// How the AVR mode label looks.
struct AvrModeDisplay {
    QString Text;
    bool Enabled = false;

    bool operator==(const AvrModeDisplay&) const = default;
};

// What one evaluation changes. Every display member is named after its control; an empty
// optional means the evaluation did not reach that control, which keeps its content. The
// display members describe the final state of their controls; Actions lists, in the order
// they must run, everything else the evaluation does.
struct EvaluationResult {
    QChar ProgressL;
    // DataTime in the locale's long time format.
    std::optional<QString> TimeL;
    std::optional<QString> ReportStringE;
    // Fields 1 to 8 as received, for IPVoltageE, IPFaultVoltageE, OPVoltageE, OPCurrentE,
    // IPFrequencyE, BatteryVoltageE, TemperatureE and UPSStatusE in that order.
    std::array<std::optional<QString>, kStatusFieldCount> FieldEdits;
    std::optional<QString> BatteryChargeL;
    // The new gauge position. Also empty when the rounded charge is above the gauge's
    // maximum of 100, because the gauge then keeps its previous position; a negative charge
    // is passed on as it is.
    std::optional<int> BatteryChargeRL;
    std::optional<QString> IPVoltageMinL;
    std::optional<QString> IPVoltageMaxL;
    std::optional<QString> UPSModeL;
    std::optional<AvrModeDisplay> AVRModeL;
    // Check states of UPSStatusCB1 to UPSStatusCB8; once reached, all eight are set.
    std::optional<std::array<bool, kStatusFieldCount>> UPSStatusCBChecked;
    // "Standby UPS" or "Online UPS".
    std::optional<QString> UPSStatusCB5Caption;
    // One of the kTrayIcon indexes; the tray icon is redrawn with it. While the UPS does not
    // answer it stays at kTrayIconNotAnswering, whatever a reply shows.
    std::optional<int> TrayIconIndex;
    std::vector<EvaluationAction> Actions;
    // The window messages that are waiting (timers, clicks, repaints) must be handled after
    // the actions, before the evaluation returns to the polling thread.
    bool HandleWaitingMessages = false;
};

// Evaluates the latest status stream once per hand-off of the polling thread: fills the
// readings, derives the battery charge, the input voltage range and the operating mode, and
// turns changes of the power-fail, AVR and battery-low flags into events. The clock gives the
// event time, once per event; the locale formats the time and the numbers. An unreadable
// input, output or battery voltage, or an unreadable minimum voltage during an outage, ends
// the evaluation silently where it stands. Every hand-off while monitoring counts as a poll
// for the answering watch: a reply that is no valid status reply counts as none. A reply whose
// seven readings are all zero is shown as it came, but its flags are not evaluated: they do
// not describe the UPS.
EvaluationResult EvaluateStatus(const EvaluationInput& input, EvaluationMemory& memory,
                                const platform::Clock& clock, const QLocale& locale);

// The machine has woken from a sleep.
void RecordWakeUp(EvaluationMemory& memory);

// What a poll made while monitoring that brought nothing to hand over changes: the UPS may
// stop answering. Neither the spinner nor any reading moves.
struct PollWithoutReplyResult {
    std::optional<int> TrayIconIndex;
    std::vector<EvaluationAction> Actions;
};

PollWithoutReplyResult EvaluatePollWithoutReply(const EvaluationInput& input,
                                                EvaluationMemory& memory,
                                                const platform::Clock& clock);

} // namespace zorvanta::monitoring
