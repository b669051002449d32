/*
 * Turns clicks on the toolbar's test and beeper buttons into UPS commands. The two longer tests
 * first pass through a dialog or a question. Every command ends in send, which offers it to the
 * remote sender and falls back to the local exchange.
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
    // Call this once only: a second call would connect each button again, and one click would then
    // send its command twice.
    connect(form_.UPSBeeperSB, &QToolButton::clicked, this, &UpsCommandsBinder::UPSBeeperSBClick);
    connect(form_.Test10sSB, &QToolButton::clicked, this, &UpsCommandsBinder::Test10sSBClick);
    connect(form_.TestTSB, &QToolButton::clicked, this, &UpsCommandsBinder::TestTSBClick);
    connect(form_.TestLowSB, &QToolButton::clicked, this, &UpsCommandsBinder::TestLowSBClick);
    connect(form_.CancelTestSB, &QToolButton::clicked, this, &UpsCommandsBinder::CancelTestSBClick);
}

void UpsCommandsBinder::UPSBeeperSBClick() {
    sendFixed(UpsCommandKind::ToggleBeeper, form_.UPSBeeperSB);
}

void UpsCommandsBinder::Test10sSBClick() {
    sendFixed(UpsCommandKind::Test10Seconds, form_.Test10sSB);
}

void UpsCommandsBinder::TestTSBClick() {
    if (ModalDialogs::exec(*testTForm_) != QDialog::Accepted) {
        return;
    }
    if (const auto command = power::TimedTestCommand(testTForm_->Minutes())) {
        send(*command, QString::fromLatin1(power::kNutTimedTestCommand), form_.TestTSB);
    }
}

void UpsCommandsBinder::TestLowSBClick() {
    // The test empties the battery: a power failure during it or soon after finds no reserve.
    const QMessageBox::StandardButton answer = ModalDialogs::message(
        &form_, QMessageBox::Question, QStringLiteral("Test until battery low"),
        QStringLiteral("The UPS will run the computer on its battery until the battery is low. "
                       "This takes as long as the battery lasts and leaves it empty: a power "
                       "failure during the test, or in the hours the battery needs to charge "
                       "again, finds little or no reserve. Start the test?"),
        QMessageBox::Yes | QMessageBox::No);
    // Only an explicit Yes goes on. No, a closed box and the NoButton of an unattended run all end
    // here.
    if (answer != QMessageBox::Yes) {
        return;
    }
    sendFixed(UpsCommandKind::TestUntilLow, form_.TestLowSB);
}

void UpsCommandsBinder::CancelTestSBClick() {
    sendFixed(UpsCommandKind::CancelTest, form_.CancelTestSB);
}

void UpsCommandsBinder::sendFixed(UpsCommandKind kind, QToolButton* button) {
    // The order matters: the callback runs only once send has returned true, and it may be unset.
    if (send(FixedUpsCommand(kind), power::NutInstantCommand(kind), button) && commandTaken_) {
        commandTaken_(kind);
    }
}

bool UpsCommandsBinder::send(const power::UpsCommand& command, const QString& nutCommand,
                             QToolButton* button) {
    // When the remote sender returns true, the work ends here: no lock is taken, nothing goes to
    // the local link and the button stays enabled.
    if (remoteSender_ && remoteSender_(nutCommand)) {
        return true;
    }
    std::string reply;
    {
        // The inner block releases the mutex as soon as the reply is in, so that the window is
        // updated without holding it.
        const std::lock_guard lock(state_.DataZRVTMutex);
        reply = exchange_(command.text);
    }
    // Only an echo counts as a refusal; the reply is not examined further.
    if (power::IsEchoOf(reply, command)) {
        button->setEnabled(false);
        form_.SetStatusText(power::NotSupportedText(command));
        return false;
    }
    return true;
}

} // namespace zorvanta::app
