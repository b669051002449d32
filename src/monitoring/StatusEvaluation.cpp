/*
 * Turns one status stream, together with what earlier ones left in memory, into display values and
 * an ordered list of actions for the caller to run. A short-lived Evaluation object moves the
 * spinner, reports the poll to the answering watch, then reads either the fields of a status reply
 * or a remote status. Both paths store the voltages first and end in the same flag evaluation,
 * which compares the flags with EvaluationMemory so that a lasting state is not announced with
 * each reply. Nothing here locks that memory, so calls that share it must not overlap.
 */
#include "StatusEvaluation.h"

#include "DateTimeText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace zorvanta::monitoring {

namespace {

constexpr std::array<char16_t, 8> kSpinnerCharacters = {u'|', u'/', u'-', u'\\',
                                                        u'|', u'/', u'-', u'\\'};
// The last index of kSpinnerCharacters; the two must change together, or the spinner skips or
// repeats characters.
constexpr int kLastProgressStep = 7;
constexpr int kGaugeMaximum = 100;

// Readings are shown with five significant digits at most: one decimal up to 9999.9, none
// from 10000 on (the place of the decimal still shows as ".0"), and in scientific notation
// once the whole number needs six digits. No group separators, so that "1234.5" stays one
// number in every locale.
QString formatReading(long double value, const QLocale& locale) {
    // Large enough for both formats: fixed is used only below 99999.5, and scientific has four
    // decimals. If printing failed all the same, the text would stay empty.
    std::array<char, 64> buffer{};
    auto print = [&](std::chars_format format, int precision) {
        const auto [end, error] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
        return error == std::errc() ? std::string(buffer.data(), end) : std::string();
    };
    std::string text;
    const long double magnitude = std::fabs(value);
    // The limit is where rounding to one decimal would give 10000.0, six digits: 9999.94 still
    // prints as "9999.9", while 9999.95 belongs to the next branch.
    if (magnitude < 9999.95L) {
        text = print(std::chars_format::fixed, 1);
    } else if (magnitude < 99999.5L) {
        text = print(std::chars_format::fixed, 0) + ".0";
    } else {
        // 123456 becomes "1.2346e+05", again five significant digits.
        text = print(std::chars_format::scientific, 4);
    }
    // A value that rounds to zero shows no sign.
    if (!text.empty() && text.front() == '-' &&
        text.find_first_of("123456789") == std::string::npos) {
        // For example -0.04 prints as "-0.0" and ends up as "0.0". The test looks at the printed
        // digits, not at the value, because only they tell whether rounding left anything.
        text.erase(0, 1);
    }

    QString shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            shown += locale.decimalPoint();
        } else if (c == '-' && i == 0) {
            // Only the leading minus is the sign of the number; the exponent part goes through as
            // printed.
            shown += locale.negativeSign();
        } else {
            shown += QLatin1Char(c);
        }
    }
    return shown;
}

// Latin-1 gives every byte exactly one character, so even bytes that are not valid UTF-8 show up
// one for one.
QString fromStream(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The texts of one event, exactly as the user sees them.
struct EventTexts {
    QString balloon;
    BalloonIcon balloonIcon;
    QString log;
    QString noticeKind;
    QString notice;
};

// These functions fill EventTexts by position: balloon text, balloon icon, log text, notice kind,
// notice text. Four of the five are strings, so a swapped pair would still compile.
EventTexts powerFailTexts() {
    return {QStringLiteral("Power fail"), BalloonIcon::Warning, QStringLiteral("Power Fail"),
            QStringLiteral("Warning"), QStringLiteral("Power fail")};
}
EventTexts powerBackTexts() {
    return {QStringLiteral("Power O.K."), BalloonIcon::Information, QStringLiteral("Power O.K."),
            QStringLiteral("Information"), QStringLiteral("Power O.K.")};
}
// The notice kind is independent of the balloon icon: this event is an Information balloon but a
// Warning notice.
EventTexts avrOnTexts() {
    return {QStringLiteral("AVR On"), BalloonIcon::Information, QStringLiteral("AVR On"),
            QStringLiteral("Warning"), QStringLiteral("AVR On")};
}
EventTexts avrOffTexts() {
    return {QStringLiteral("AVR Off"), BalloonIcon::Information, QStringLiteral("AVR Off"),
            QStringLiteral("Information"), QStringLiteral("AVR Off")};
}
EventTexts batteryLowTexts() {
    return {QStringLiteral("Battery Low"), BalloonIcon::Warning, QStringLiteral("Battery Low"),
            QStringLiteral("Warning"), QStringLiteral("Battery Low")};
}
EventTexts notAnsweringTexts() {
    return {QStringLiteral("UPS not answering"), BalloonIcon::Warning,
            QStringLiteral("UPS not answering"), QStringLiteral("Warning"),
            QStringLiteral("UPS not answering")};
}
EventTexts answeringAgainTexts() {
    return {QStringLiteral("UPS answering again"), BalloonIcon::Information,
            QStringLiteral("UPS answering again"), QStringLiteral("Information"),
            QStringLiteral("UPS answering again")};
}

// Balloon, the policy call if any, then the log line and the notice, both with the one event
// time taken here.
void announce(std::vector<EvaluationAction>& actions, const EventTexts& texts,
              std::optional<PolicyCall> policyCall, bool noticeWanted, const EvaluationInput& input,
              const platform::Clock& clock) {
    actions.emplace_back(
        BalloonAction{QStringLiteral("UPS Status"), texts.balloon, texts.balloonIcon});
    // The policy call goes in before the log line and the notice, so the policy has already acted
    // when those two are handled.
    if (policyCall) {
        actions.emplace_back(*policyCall);
    }
    // Read once, so the log line and the notice carry the same time even if the clock moves on
    // between them.
    const QDateTime eventTime = clock.now();
    actions.emplace_back(LogAction{texts.log, eventTime});
    // Two conditions must hold: the kind of event is wanted, and at least one transport is on.
    // Otherwise there would be a notice with nowhere to go.
    if (noticeWanted && (input.SMTPWarningsCB || input.LANWarningsCB || input.PushWarnings)) {
        actions.emplace_back(NoticeAction{texts.noticeKind, texts.notice, eventTime,
                                          input.SMTPWarningsCB, input.LANWarningsCB,
                                          input.PushWarnings});
    }
}

// Announces a change of the answering watch. The notice goes wherever warnings are chosen.
void announceAnswering(AnsweringChange change, std::vector<EvaluationAction>& actions,
                       const EvaluationInput& input, const platform::Clock& clock) {
    switch (change) {
    case AnsweringChange::StoppedAnswering:
        // No policy call: silence from the UPS by itself neither arms nor cancels a power-fail
        // action. The fixed true stands where other events pass their own checkbox.
        announce(actions, notAnsweringTexts(), std::nullopt, true, input, clock);
        break;
    case AnsweringChange::AnsweringAgain:
        announce(actions, answeringAgainTexts(), std::nullopt, true, input, clock);
        break;
    case AnsweringChange::None:
        break;
    }
}

// Holds the working state of a single evaluation. It keeps references to its arguments and gives
// its result away at the end, so an object serves for one run() and must not outlive what it was
// built from.
class Evaluation {
public:
    Evaluation(const EvaluationInput& input, EvaluationMemory& memory, const platform::Clock& clock,
               const QLocale& locale)
        : input_(input), memory_(memory), clock_(clock), locale_(locale) {}

    EvaluationResult run() {
        // The spinner turns even while monitoring is off; everything after the next check needs
        // monitoring.
        turnSpinner();
        if (!input_.MonitoringActive) {
            // A member is not moved implicitly on return; without std::move the whole result would
            // be copied.
            return std::move(result_);
        }
        const std::string& stream = input_.Stream.DataStream;
        // A remote UPS's server answered with its status: that is a valid reply.
        const bool validReply = input_.Stream.Remote.has_value() || IsValidStatusReply(stream);
        // The watch hears of the poll before the stream is evaluated, so an unreadable number
        // further on cannot keep the poll from being counted, and the answering balloon comes
        // before those of the flags.
        const AnsweringChange change =
            memory_.Answering.RecordPoll(validReply, input_.Stream.DataTime);
        announceAnswering(change, result_.Actions, input_, clock_);
        if (change == AnsweringChange::AnsweringAgain) {
            // The flags of this reply set the tray picture anew where they call for one.
            result_.TrayIconIndex = kTrayIconNormal;
        }
        result_.HandleWaitingMessages = evaluateStream(stream);
        // This comes last on purpose: a reply that does not count as valid may still have set a
        // picture through its flags, and the not-answering picture must win over it.
        if (memory_.Answering.NotAnswering()) {
            result_.TrayIconIndex = kTrayIconNotAnswering;
        }
        return std::move(result_);
    }

private:
    // False when an unreadable number ended the evaluation.
    bool evaluateStream(const std::string& stream) {
        // An empty stream changes no reading, yet counts as a completed evaluation, so waiting
        // messages are still handled.
        if (stream.empty()) {
            return true;
        }
        // The long time of the locale as the log shows it: without a time zone.
        result_.TimeL = monitoring::LongTimeText(input_.Stream.DataTime.time(), locale_);
        result_.ReportStringE = fromStream(stream);
        if (input_.Stream.Remote) {
            return evaluateRemote(*input_.Stream.Remote);
        }
        // Without either query the stream has no known field layout. Time and raw text are already
        // set, and the fields keep their content.
        if (!input_.Q1Supported && !input_.QSSupported) {
            return true;
        }
        const auto fields = SplitStatusFields(stream);
        // A stream that cannot be split ends the evaluation normally; only an unreadable number
        // gives false.
        return !fields || evaluateFields(*fields);
    }

    void turnSpinner() {
        const auto step = static_cast<std::size_t>(memory_.ProgressStep);
        result_.ProgressL = QChar(kSpinnerCharacters[step % kSpinnerCharacters.size()]);
        // Steps run from 0 to 7 and then start again at 0. The step lives in the memory because
        // each evaluation is a new object.
        memory_.ProgressStep =
            memory_.ProgressStep >= kLastProgressStep ? 0 : memory_.ProgressStep + 1;
    }

    // False when an unreadable number ended the evaluation.
    bool evaluateFields(const std::vector<std::string>& fields) {
        bool voltageTriggered = false;
        // A unit that has lost its link to the power stage reports zeros and no mains failure;
        // its flags must not end an outage nor start one.
        const bool flagsMeaningless = AreAllReadingsZero(fields);
        // The order of the fields matters: voltages 1, 3 and 6 are stored before the flags in
        // field 8 use them. An early return keeps the edits filled so far, including the
        // unreadable field, and leaves the later ones untouched.
        for (std::size_t index = 0; index < fields.size(); ++index) {
            const std::string& field = fields[index];
            result_.FieldEdits[index] = fromStream(field);
            // The case labels count fields from 1, as the header does, while the index counts from
            // 0.
            switch (index + 1) {
            case 1:
                if (!readInto(field, inputVoltage_)) {
                    return false;
                }
                break;
            case 3:
                if (!readInto(field, outputVoltage_)) {
                    return false;
                }
                break;
            case 6:
                if (!readInto(field, batteryVoltage_)) {
                    return false;
                }
                showBatteryCharge();
                break;
            case 8:
                // Leaving the flags out keeps PowerFailState, AVRState and BatteryLowState as the
                // previous reply left them.
                if (flagsMeaningless) {
                    break;
                }
                if (!evaluateFlags(field, voltageTriggered)) {
                    return false;
                }
                break;
            default:
                break;
            }
        }
        // Queued after the flags are done, so in the reply that starts an outage ArmDelayAction
        // runs before TriggerVoltageAction.
        if (voltageTriggered) {
            result_.Actions.emplace_back(PolicyCall::TriggerVoltageAction);
        }
        return true;
    }

    // A remote UPS's readings come one by one, any of them possibly absent: what is absent
    // stays empty and takes no part in what the evaluation derives. The temperature shows as
    // "--.-" when absent, as a UPS without a sensor sends it.
    bool evaluateRemote(const RemoteStatus& status) {
        for (std::size_t index = 0; index < kRemoteReadingCount; ++index) {
            const auto& reading = status.Readings[index];
            const bool isTemperature = index + 1 == kRemoteReadingCount;
            result_.FieldEdits[index] =
                reading ? fromStream(*reading)
                        : (isTemperature ? fromStream(kAbsentTemperature) : QString());
        }
        const std::string flags = RemoteStatusFlagsText(status);
        result_.FieldEdits[kStatusFieldCount - 1] = fromStream(flags);

        // Indexes 0, 2 and 5 are the places of fields 1, 3 and 6 of a status reply. Unlike there,
        // an unreadable number counts as absent and does not end the evaluation.
        haveInputVoltage_ = readOptional(status.Readings[0], inputVoltage_);
        haveOutputVoltage_ = readOptional(status.Readings[2], outputVoltage_);
        haveBatteryVoltage_ = readOptional(status.Readings[5], batteryVoltage_);
        // A charge reported by the server is preferred to one estimated from the battery voltage
        // and the thresholds.
        if (status.BatteryCharge) {
            showCharge(*status.BatteryCharge);
        } else if (haveBatteryVoltage_) {
            showBatteryCharge();
        } else {
            // An empty text clears the label, whereas an empty optional would leave the old charge
            // standing. The gauge is not set and keeps its position.
            result_.BatteryChargeL = QString();
        }

        bool voltageTriggered = false;
        if (!evaluateFlags(flags, voltageTriggered)) {
            return false;
        }
        // The primary is shutting its machines down: a secondary follows at once.
        if (IsStatusFlagSet(flags, StatusFlag::ShutdownActive)) {
            // This needs neither the power-fail flag nor MinVoltageCB, in contrast to the triggers
            // inside evaluateFlags.
            voltageTriggered = true;
        }
        if (voltageTriggered) {
            result_.Actions.emplace_back(PolicyCall::TriggerVoltageAction);
        }
        return true;
    }

    static bool readOptional(const std::optional<std::string>& text, long double& value) {
        return text && readInto(*text, value);
    }

    // On failure the value keeps what it held, so callers must look at the returned bool before
    // they use it.
    static bool readInto(std::string_view text, long double& value) {
        const auto number = ReadNumber(text);
        if (number) {
            value = *number;
        }
        return number.has_value();
    }

    void showBatteryCharge() {
        const int full = input_.FullBatteryVoltageUD;
        const int empty = input_.EmptyBatteryVoltageUD;
        // With thresholds equal or reversed there is no range to place the voltage in, and equal
        // ones would divide by zero. The label then shows dots and the gauge stands full.
        if (full <= empty) {
            result_.BatteryChargeL = QStringLiteral("...");
            result_.BatteryChargeRL = kGaugeMaximum;
            return;
        }
        const long double emptyVolts = empty / 10.0L;
        const long double fullVolts = full / 10.0L;
        // A straight line between the thresholds: with empty at 105 and full at 136, 12.05 V gives
        // 1.55 / 3.1 * 100 = 50 percent. The result is not limited to 0 to 100.
        showCharge((batteryVoltage_ - emptyVolts) / (fullVolts - emptyVolts) * 100);
    }

    void showCharge(long double charge) {
        result_.BatteryChargeL = formatReading(charge, locale_);
        // The default rounding mode takes a half to the even neighbour.
        const long double position = std::nearbyint(charge);
        // The label above shows the charge unlimited, but the gauge moves only up to 100: 100.4
        // rounds to 100 and is set, 100.6 rounds to 101 and leaves the gauge where it was.
        if (position <= kGaugeMaximum) {
            // Converting a floating-point value outside the range of int is undefined, so a hugely
            // negative charge is raised to the smallest int first.
            result_.BatteryChargeRL = static_cast<int>(
                std::fmax(position, static_cast<long double>(std::numeric_limits<int>::min())));
        }
    }

    // False when an unreadable minimum voltage ended the evaluation.
    bool evaluateFlags(std::string_view flags, bool& voltageTriggered) {
        const auto isSet = [flags](StatusFlag flag) {
            return IsStatusFlagSet(flags, flag);
        };
        // From here on all eight check states are reported; a flag not checked below shows as
        // cleared.
        auto& checked = result_.UPSStatusCBChecked.emplace();
        checked.fill(false);
        const auto check = [&checked](StatusFlag flag) {
            // The flag values count from 1, the check states from 0.
            checked[static_cast<std::size_t>(flag) - 1] = true;
        };

        // The order decides when several flags are set: a power failure or a running test shows
        // "OB" even if a shutdown is active too.
        if (isSet(StatusFlag::UtilityFail) || isSet(StatusFlag::TestInProgress)) {
            result_.UPSModeL = QStringLiteral("OB");
        } else if (isSet(StatusFlag::ShutdownActive)) {
            result_.UPSModeL = QStringLiteral("OFF");
        } else {
            result_.UPSModeL = QStringLiteral("OL");
        }

        if (isSet(StatusFlag::UtilityFail)) {
            check(StatusFlag::UtilityFail);
            result_.TrayIconIndex = kTrayIconPowerFail;
            // Read before PowerFailState changes. If the text is unreadable when an outage begins,
            // the outage stays unannounced, and a later reply with a readable minimum still finds
            // it new.
            const auto minimumVoltage = ReadNumber(input_.MinVoltageE.toStdString());
            if (!minimumVoltage) {
                return false;
            }
            // The trigger does not depend on whether the outage is new, so it is queued again with
            // each reply while the voltage stays below the minimum. A voltage equal to the minimum
            // does not trigger.
            if (haveBatteryVoltage_ && batteryVoltage_ < *minimumVoltage && input_.MinVoltageCB) {
                voltageTriggered = true;
            }
            // A remote UPS's server says when the battery runs low, whatever the voltage.
            if (input_.Stream.Remote && isSet(StatusFlag::BatteryLow) && input_.MinVoltageCB) {
                voltageTriggered = true;
            }
            if (!memory_.PowerFailState || memory_.WokenSinceLastPowerFail) {
                // Both flags change together: the outage is now known and the wake-up used up, so
                // the next reply of the same outage announces nothing.
                memory_.PowerFailState = true;
                memory_.WokenSinceLastPowerFail = false;
                announce(powerFailTexts(), PolicyCall::ArmDelayAction, input_.PowerFailCB);
            }
        } else {
            // The range covers mains operation only; readings during an outage would drag the
            // minimum down. A remote UPS without an input voltage leaves it as it is.
            if (haveInputVoltage_) {
                memory_.MinInputVoltage = std::fmin(memory_.MinInputVoltage, inputVoltage_);
                memory_.MaxInputVoltage = std::fmax(memory_.MaxInputVoltage, inputVoltage_);
                result_.IPVoltageMinL = formatReading(memory_.MinInputVoltage, locale_);
                result_.IPVoltageMaxL = formatReading(memory_.MaxInputVoltage, locale_);
            }
            if (memory_.PowerFailState) {
                announce(powerBackTexts(), PolicyCall::CancelPowerFailAction, input_.PowerFailCB);
                // Set only on the change back. The AVR step below may still replace this picture
                // in the same reply.
                result_.TrayIconIndex = kTrayIconNormal;
                memory_.PowerFailState = false;
            }
        }

        if (isSet(StatusFlag::AvrActive)) {
            check(StatusFlag::AvrActive);
            result_.AVRModeL = AvrModeDisplay{avrModeText(), true};
            result_.TrayIconIndex = kTrayIconAvr;
            // The label and the picture follow every reply with the flag, the announcement only
            // the first.
            if (!memory_.AVRState) {
                memory_.AVRState = true;
                announce(avrOnTexts(), std::nullopt, input_.AVRCB);
            }
        } else {
            result_.AVRModeL = AvrModeDisplay{QStringLiteral("..."), false};
            if (memory_.AVRState) {
                announce(avrOffTexts(), std::nullopt, input_.AVRCB);
                result_.TrayIconIndex = kTrayIconNormal;
                memory_.AVRState = false;
            }
        }

        if (isSet(StatusFlag::BatteryLow)) {
            check(StatusFlag::BatteryLow);
            if (!memory_.BatteryLowState) {
                memory_.BatteryLowState = true;
                announce(batteryLowTexts(), std::nullopt, input_.BatteryLowCB);
            }
        } else {
            // The end of a low battery is not announced; clearing the state lets the next one be.
            memory_.BatteryLowState = false;
        }

        if (isSet(StatusFlag::UpsFailed)) {
            check(StatusFlag::UpsFailed);
        }
        if (isSet(StatusFlag::StandbyType)) {
            check(StatusFlag::StandbyType);
            result_.UPSStatusCB5Caption = QStringLiteral("Standby UPS");
        } else {
            result_.UPSStatusCB5Caption = QStringLiteral("Online UPS");
        }
        // These three only show as check marks here and raise no event.
        for (const StatusFlag flag :
             {StatusFlag::TestInProgress, StatusFlag::ShutdownActive, StatusFlag::BeeperOn}) {
            if (isSet(flag)) {
                check(flag);
            }
        }
        return true;
    }

    // Compares the voltages as read, without a tolerance: 200 in and 220 out is "BOOST", 240 in
    // and 220 out is "TRIM". The neutral "AVR" covers a remote UPS that lacks either voltage.
    QString avrModeText() const {
        if (!haveInputVoltage_ || !haveOutputVoltage_) {
            return QStringLiteral("AVR");
        }
        if (inputVoltage_ < outputVoltage_) {
            return QStringLiteral("BOOST");
        }
        if (inputVoltage_ > outputVoltage_) {
            return QStringLiteral("TRIM");
        }
        return QStringLiteral("BYPASS");
    }

    void announce(const EventTexts& texts, std::optional<PolicyCall> policyCall,
                  bool noticeWanted) {
        // The full qualification is needed because this member hides the free function of the same
        // name.
        zorvanta::monitoring::announce(result_.Actions, texts, policyCall, noticeWanted, input_,
                                       clock_);
    }

    const EvaluationInput& input_;
    EvaluationMemory& memory_;
    const platform::Clock& clock_;
    const QLocale& locale_;
    EvaluationResult result_;
    long double inputVoltage_ = 0.0L;
    long double outputVoltage_ = 0.0L;
    long double batteryVoltage_ = 0.0L;
    // A status reply has all three; a remote UPS may lack any of them.
    bool haveInputVoltage_ = true;
    bool haveOutputVoltage_ = true;
    bool haveBatteryVoltage_ = true;
};

} // namespace

EvaluationResult EvaluateStatus(const EvaluationInput& input, EvaluationMemory& memory,
                                const platform::Clock& clock, const QLocale& locale) {
    return Evaluation(input, memory, clock, locale).run();
}

// Only leaves a mark; the next reply evaluated with the power-fail flag uses it up and starts the
// outage again.
void RecordWakeUp(EvaluationMemory& memory) {
    memory.WokenSinceLastPowerFail = true;
}

// Needs the same memory as EvaluateStatus, since both feed one answering watch. The picture is
// left alone unless the UPS counts as not answering.
PollWithoutReplyResult EvaluatePollWithoutReply(const EvaluationInput& input,
                                                EvaluationMemory& memory,
                                                const platform::Clock& clock) {
    PollWithoutReplyResult result;
    if (!input.MonitoringActive) {
        return result;
    }
    // There is no stream with a read time here, so the clock supplies the time of the poll.
    const AnsweringChange change = memory.Answering.RecordPoll(false, clock.now());
    announceAnswering(change, result.Actions, input, clock);
    if (memory.Answering.NotAnswering()) {
        result.TrayIconIndex = kTrayIconNotAnswering;
    }
    return result;
}

} // namespace zorvanta::monitoring
