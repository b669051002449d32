#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zorvanta::upssim {

using SteadyTime = std::chrono::steady_clock::time_point;

// The model reads the time only through this, so that tests can move it by hand.
class UpsClock {
public:
    virtual ~UpsClock() = default;
    virtual SteadyTime now() const = 0;
};

class SteadyUpsClock final : public UpsClock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
};

// The commands this UPS knows. Their names (commandKindName) are what `--reject` takes.
enum class CommandKind {
    StatusQ1,        // Q1
    StatusQS,        // QS
    Rating,          // F
    Information,     // I
    Test10Seconds,   // T
    TestMinutes,     // Tnn
    TestUntilLow,    // TL
    CancelTest,      // CT
    ToggleBeeper,    // Q
    Shutdown,        // Snn, S.n
    ShutdownRestore, // SnnRmmmm, S.nRmmmm
    CancelShutdown,  // C
};

std::optional<CommandKind> commandKindFromName(std::string_view name);
std::string_view commandKindName(CommandKind kind);

struct Command {
    CommandKind kind = CommandKind::StatusQ1;
    // Length of a test, or the time until a shutdown switches the output off.
    std::chrono::seconds delay{0};
    std::optional<std::chrono::minutes> restoreAfter;
};

// Reads one command text without its CR; std::nullopt for a text this UPS does not know.
std::optional<Command> parseCommand(std::string_view text);

struct Rating {
    double voltage = 220.0;
    int current = 3;
    double batteryVoltage = 12.0; // nominal: 12, 24, 36, 48...
    double frequency = 50.0;
};

// Texts of the information reply; longer texts are cut to their field widths (15, 10, 10).
struct Identity {
    std::string manufacturer = "UPSSIM POWER";
    std::string model = "SIM-650";
    std::string version = "VER 1.0";
};

// The values a script sets; the status reply is made from them.
struct Readings {
    double inputVoltage = 228.0;
    double outageInputVoltage = 0.0; // what field 1 reads while the mains is lost
    double faultVoltage = 228.0;
    double outputVoltage = 228.0;
    int loadPercent = 11;
    double frequency = 50.0;
    double batteryVoltage = 13.5;
    double temperature = 25.0;
    bool mainsLost = false;
    bool batteryLow = false;
    bool avrActive = false;
    bool upsFailed = false;
    bool standbyType = true;
    bool beeperOn = true;
    // How many of the eight flags the status reply sends: some units send only the first few.
    int flagCount = 8;
};

struct UpsConfig {
    Rating rating;
    Identity identity;
    Readings readings;
    std::set<CommandKind> rejected;
    // The status query is echoed for the first answerAfter - 1 tries of each query.
    int answerAfter = 1;
};

// A Megatec UPS: its state and its answers. Timed tests and shutdowns follow the clock; every
// public call first brings them up to the clock's time.
class UpsModel {
public:
    UpsModel(UpsConfig config, const UpsClock& clock);

    // Handles one command (its text without the CR) and returns the reply with its CR, or
    // std::nullopt when the UPS sends nothing back. An unknown or rejected command is
    // answered with its echo.
    std::optional<std::string> answer(std::string_view command);

    std::string statusReply();
    // The flags the status reply sends: the first flagCount of the eight.
    std::string flags();
    std::string ratingReply() const;
    std::string informationReply() const;

    Readings& readings() { return config_.readings; }

    bool testRunning();
    bool shutdownPending();
    // False after a shutdown has run out, until "C" or the restore time.
    bool outputOn();

    bool isRejected(CommandKind kind) const;
    void setRejected(CommandKind kind, bool rejected);
    // Sets the number of the try that is answered and starts counting again.
    void setAnswerAfter(int tries);

private:
    void catchUp();
    std::optional<std::string> answerStatusQuery(std::string_view command, int& tries);
    void act(const Command& command);

    UpsConfig config_;
    const UpsClock& clock_;
    int q1Tries_ = 0;
    int qsTries_ = 0;
    std::optional<SteadyTime> testEndsAt_;
    bool testUntilLow_ = false;
    std::optional<SteadyTime> shutdownAt_;
    std::optional<std::chrono::minutes> restoreAfter_;
    std::optional<SteadyTime> restoreAt_;
    bool outputOn_ = true;
};

} // namespace zorvanta::upssim
