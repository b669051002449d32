/*
 * Gives each toolbar button a command in two forms, the raw text for a local UPS and the NUT name
 * for a remote one, and leaves the choice to send(). The remote sender is asked first, and only if
 * it is absent or declines does the raw text go out through the exchange.
 */
#include "UpsCommandsBinder.h"

#include "Dialogs.h"
#include "MainForm.h"
#include "TestTForm.h"

#include <QToolButton>
#include <mutex>

namespace zorvanta::app {

using power::FixedUpsCommand;
using power::UpsCommandKind;

UpsCommandsBinder::UpsCommandsBinder(TMainForm& form, monitoring::SharedUpsState& state,
                                     UpsExchange exchange, QObject* parent)
    : QObject(parent), form_(form), state_(state), exchange_(std::move(exchange)),
      testTForm_(std::make_unique<TTestTForm>()) {}

UpsCommandsBinder::~UpsCommandsBinder() = default;

void UpsCommandsBinder::Attach() {
    connect(form_.UPSBeeperSB, &QToolButton::clicked, this, &UpsCommandsBinder::UPSBeeperSBClick);
    connect(form_.Test10sSB, &QToolButton::clicked, this, &UpsCommandsBinder::Test10sSBClick);
    connect(form_.TestTSB, &QToolButton::clicked, this, &UpsCommandsBinder::TestTSBClick);
    connect(form_.TestLowSB, &QToolButton::clicked, this, &UpsCommandsBinder::TestLowSBClick);
    connect(form_.CancelTestSB, &QToolButton::clicked, this, &UpsCommandsBinder::CancelTestSBClick);
}

void UpsCommandsBinder::UPSBeeperSBClick() {
    send(FixedUpsCommand(UpsCommandKind::ToggleBeeper),
         power::NutInstantCommand(UpsCommandKind::ToggleBeeper), form_.UPSBeeperSB);
}

void UpsCommandsBinder::Test10sSBClick() {
    send(FixedUpsCommand(UpsCommandKind::Test10Seconds),
         power::NutInstantCommand(UpsCommandKind::Test10Seconds), form_.Test10sSB);
}

// Nothing is sent when the dialog is not accepted, nor when the chosen minutes give no valid
// command.
void UpsCommandsBinder::TestTSBClick() {
    if (ModalDialogs::exec(*testTForm_) != QDialog::Accepted) {
        return;
    }
    if (const auto command = power::TimedTestCommand(testTForm_->Minutes())) {
        send(*command, QString::fromLatin1(power::kNutTimedTestCommand), form_.TestTSB);
    }
}

void UpsCommandsBinder::TestLowSBClick() {
    send(FixedUpsCommand(UpsCommandKind::TestUntilLow),
         power::NutInstantCommand(UpsCommandKind::TestUntilLow), form_.TestLowSB);
}

void UpsCommandsBinder::CancelTestSBClick() {
    send(FixedUpsCommand(UpsCommandKind::CancelTest),
         power::NutInstantCommand(UpsCommandKind::CancelTest), form_.CancelTestSB);
}

void UpsCommandsBinder::send(const power::UpsCommand& command, const QString& nutCommand,
                             QToolButton* button) {
    // A remote link ends the matter here: there is no raw reply to compare, so the button stays
    // enabled whatever the server answered.
    if (remoteSender_ && remoteSender_(nutCommand)) {
        return;
    }
    std::string reply;
    {
        // Held for the whole exchange, so that code using the same mutex cannot come between the
        // command and its reply. It is released before the window is changed.
        const std::lock_guard lock(state_.DataZRVTMutex);
        reply = exchange_(command.text);
    }
    // Only an echo disables the button; any other reply leaves the window as it is.
    if (power::IsEchoOf(reply, command)) {
        button->setEnabled(false);
        form_.SetStatusText(power::NotSupportedText(command));
    }
}

} // namespace zorvanta::app
