#pragma once

#include "UpsCommands.h"
#include "UpsState.h"

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QToolButton;

namespace zorvanta::app {

class TMainForm;
class TTestTForm;

// Sends one command text to the UPS and returns the raw reply; the caller holds the data mutex.
using UpsExchange = std::function<std::string(std::string_view command)>;

// The toolbar's battery test and beeper buttons. Each sends its command under the data mutex;
// a UPS that echoes a command does not know it, and its button is then disabled for the rest
// of the run, with a note in the status bar.
class UpsCommandsBinder : public QObject {
    Q_OBJECT

public:
    UpsCommandsBinder(TMainForm& form, monitoring::SharedUpsState& state, UpsExchange exchange,
                      QObject* parent = nullptr);
    ~UpsCommandsBinder() override;

    // Connects the five buttons (call once at start-up).
    void Attach();

    // Sends a NUT instant command when a remote UPS is the link: true then (whether the server
    // took it or the refusal was logged), false when the link is a local one.
    using RemoteCommandSender = std::function<bool(const QString& nutCommand)>;
    void SetRemoteCommandSender(RemoteCommandSender sender) { remoteSender_ = std::move(sender); }
    // Runs after the UPS has taken the command of one of these buttons (it did not echo it).
    using CommandTaken = std::function<void(power::UpsCommandKind kind)>;
    void SetCommandTaken(CommandTaken taken) { commandTaken_ = std::move(taken); }

    void UPSBeeperSBClick();
    void Test10sSBClick();
    void TestTSBClick();
    void TestLowSBClick();
    void CancelTestSBClick();

    TTestTForm& TestTForm() { return *testTForm_; }

private:
    // True when the UPS took the command.
    bool send(const power::UpsCommand& command, const QString& nutCommand, QToolButton* button);
    void sendFixed(power::UpsCommandKind kind, QToolButton* button);

    TMainForm& form_;
    monitoring::SharedUpsState& state_;
    UpsExchange exchange_;
    std::unique_ptr<TTestTForm> testTForm_;
    RemoteCommandSender remoteSender_;
    CommandTaken commandTaken_;
};

} // namespace zorvanta::app
