#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zorvanta::monitoring {

// The readings exactly as the window shows them: texts taken unchanged from the UPS's reply.
// A field never filled is an empty text.
struct UpsReadings {
    QString VID; // four upper-case hex digits, empty until a USB UPS is found
    QString PID;
    QString Product;
    // "<name>@<host>" of a remote UPS, in place of the ids; empty for a local one.
    QString RemoteUps;
    QString InputVoltage;
    QString InputFaultVoltage;
    QString OutputVoltage;
    QString OutputCurrent;
    QString InputFrequency;
    QString BatteryVoltage;
    QString Temperature;
    QString BatteryCharge; // the charge in percent as the window shows it, "95.0"
    QString StatusBits;    // the eight status bits as the UPS sent them, "00001001"
    // The status boxes UPSStatusCB1..UPSStatusCB8: power fail, battery low, AVR, UPS failed,
    // standby UPS, test in progress, shutdown active, beeper on.
    std::array<bool, 8> StatusFlags{};

    bool PowerFail() const { return StatusFlags[0]; }
    bool BatteryLow() const { return StatusFlags[1]; }
    bool AvrOn() const { return StatusFlags[2]; }
    bool UpsFailed() const { return StatusFlags[3]; }
};

// The value check boxes of the "UPS Information" group, which choose the status page's lines.
struct PageLineSwitches {
    bool InputVoltage = true;
    bool InputFaultVoltage = true;
    bool OutputVoltage = true;
    bool OutputCurrent = true;
    bool InputFrequency = true;
    bool BatteryVoltage = true;
    bool Temperature = true;
    bool UpsStatus = true;
    bool PowerFail = true;
    bool BatteryLow = true;
    bool Avr = true;
    bool UpsFail = true;
};

enum class LinkKind { None, Usb, Com, Remote };

// What the history file counts over all the outages it holds.
struct OutageTotals {
    std::int64_t Count = 0;
    std::int64_t OnBatterySeconds = 0; // the outage in progress counts up to the last poll

    bool operator==(const OutageTotals&) const = default;
};

// One immutable picture of the UPS for every reader off the main thread (the status page, the
// network server, the reports): none of them reads a widget or takes the data mutex.
struct ReadingsSnapshot {
    UpsReadings Readings;
    PageLineSwitches Lines;
    bool USBUPSFound = false;
    LinkKind Link = LinkKind::None;
    QString Manufacturer;
    QString Model;
    QString Version;
    double NominalBatteryVoltage = 0.0; // volts; 0 until the detection knows it
    QDateTime ReadingTime;              // when the last evaluated reply was read
    bool LastPollSucceeded = false;     // and brought a reply while the UPS counts as answering
    // When the last successful poll was read; the store carries it over failed polls.
    QDateTime LastGoodReadingTime;
    // The UPS has left several polls in a row without a valid reply: the readings are not
    // current. Since when, as the log writes a date and time; empty while the UPS answers.
    bool NotAnswering = false;
    QString NotAnsweringSince;
    // The link is up and the UPS has not yet answered it once (a remote UPS's server is asked
    // by the polls only): it does not count as answering yet.
    bool AwaitingFirstReply = false;

    // Whether a UPS is linked and answers, so that its readings are current.
    bool UpsAnswers() const {
        return Link != LinkKind::None && !NotAnswering && !AwaitingFirstReply;
    }
    // Empty while no history file is open.
    std::optional<OutageTotals> Outages;
    // The battery's estimated time left until battery low, in seconds, learned from past
    // outages; empty while nothing is learned yet.
    std::optional<int> RuntimeSeconds;
    // The battery's capacity now against its capacity when new (1 unchanged), learned with the
    // runtime; empty while nothing is learned yet.
    std::optional<double> BatteryHealth;
    // The "Min Runtime" of the power-fail sequence, in seconds, while "Runtime Action" is on:
    // NUT's battery.runtime.low. 0: none.
    int RuntimeLowSeconds = 0;
    // Whether this machine is protected against a power failure, and the sentence that says
    // why or why not ("Protected: Shutdown 10 min after a power failure").
    bool Protected = false;
    QString Protection;
};

// Holds the latest snapshot. The main thread publishes; any thread reads. Readers keep the
// snapshot they got for as long as they need it: a later publish never changes it.
class SnapshotStore {
public:
    SnapshotStore();

    // The outage totals are kept from the snapshot before: they come from the history, which
    // publishes them on its own.
    void Publish(ReadingsSnapshot snapshot);
    void PublishOutageTotals(std::optional<OutageTotals> totals);
    // The battery's learned runtime and health, into the latest snapshot.
    void PublishBatteryEstimates(std::optional<int> runtimeSeconds,
                                 std::optional<double> batteryHealth);
    std::shared_ptr<const ReadingsSnapshot> Latest() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ReadingsSnapshot> latest_;
};

} // namespace zorvanta::monitoring
