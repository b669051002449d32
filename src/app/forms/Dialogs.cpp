/*
 * Shows file dialogs, program dialogs and message boxes, or answers them without showing anything.
 * The waiting calls decide in the same order: an answer prepared for that kind of dialog wins,
 * then unattended mode gives its neutral result, and only then does a real dialog open. The
 * prepared answers, the record of what was last asked and the unattended report are file-level
 * statics shared by all callers, so they carry over from one call to the next until they are used,
 * overwritten or reset().
 */
#include "Dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <utility>

// The resource initialiser has to be called from the global namespace.
static void initIconResources() {
    Q_INIT_RESOURCE(zorvanta_icons);
}

namespace zorvanta::app {

namespace {

// Dialogs run on the main thread only, so plain statics suffice.
std::optional<QString> nextFileName;
std::optional<QMessageBox::StandardButton> nextAnswer;
// An empty function means that no answer is prepared.
std::function<int(QDialog&)> nextDialogAnswer;
std::optional<ModalDialogs::FileRequest> lastFile;
std::optional<ModalDialogs::Message> lastShownMessage;
// Doubles as the mode flag: unattended mode is on exactly while this holds a function.
ModalDialogs::UnattendedReport unattendedReport;

// Marks the boxes made by notice(), so that its search for duplicates skips other message boxes of
// the parent.
const QString kNoticeName = QStringLiteral("notice");

} // namespace

void LoadIconResources() {
    // A function-local static runs its initialiser once, so later calls cost nothing; the comma
    // expression just gives it a value to store.
    static const bool loaded = (initIconResources(), true);
    Q_UNUSED(loaded);
}

void CenterOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    // Works on the frame, title bar included, because move() places the frame's corner. A 400 x
    // 200 frame on an available area of 1920 x 1040 at the origin goes to (760, 420).
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

QString ModalDialogs::getSaveFileName(QWidget* parent, const QString& title,
                                      const QString& proposedName, const QString& filter,
                                      const QString& defaultSuffix) {
    // Recorded before any early return, so lastFileRequest() also knows of requests that were
    // answered without a dialog.
    lastFile = FileRequest{title, proposedName, filter};
    // Tests whether a name was set, not whether it is empty: a prepared empty path is a cancel.
    // The exchange clears it, so it serves one call.
    if (nextFileName) {
        return std::exchange(nextFileName, std::nullopt).value();
    }
    if (unattendedReport) {
        return {};
    }
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString ModalDialogs::getOpenFileName(QWidget* parent, const QString& title,
                                      const QString& currentPath, const QString& filter) {
    lastFile = FileRequest{title, currentPath, filter};
    if (nextFileName) {
        return std::exchange(nextFileName, std::nullopt).value();
    }
    if (unattendedReport) {
        return {};
    }
    // Opens in the folder part: /data/run.csv starts the dialog in /data.
    QFileDialog dialog(parent, title, QFileInfo(currentPath).absolutePath(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

int ModalDialogs::exec(QDialog& dialog) {
    if (nextDialogAnswer) {
        // The stored function is cleared before it is called, so the answer may itself prepare the
        // next one or run another dialog without being used twice.
        return std::exchange(nextDialogAnswer, nullptr)(dialog);
    }
    if (unattendedReport) {
        // The dialog's own accept() and reject() do not run here; only the result is returned.
        return QDialog::Rejected;
    }
    return dialog.exec();
}

QMessageBox::StandardButton ModalDialogs::message(QWidget* parent, QMessageBox::Icon icon,
                                                  const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons) {
    lastShownMessage = Message{icon, title, text};
    if (nextAnswer) {
        return std::exchange(nextAnswer, std::nullopt).value();
    }
    if (unattendedReport) {
        unattendedReport(icon, text);
        return QMessageBox::NoButton;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ModalDialogs::notice(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                          const QString& text) {
    // A prepared answer is left alone for the next message(), since nothing here waits for one.
    lastShownMessage = Message{icon, title, text, false};
    if (unattendedReport) {
        unattendedReport(icon, text);
        return;
    }
    // The duplicate check needs a parent to search, so notices without one are shown each time.
    if (parent != nullptr) {
        const auto open =
            parent->findChildren<QMessageBox*>(kNoticeName, Qt::FindDirectChildrenOnly);
        if (std::any_of(open.cbegin(), open.cend(), [&text](const QMessageBox* box) {
                // Visibility counts too, because a closed box can remain a child until its
                // deferred deletion.
                return box->isVisible() && box->text() == text;
            })) {
            return;
        }
    }
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setObjectName(kNoticeName);
    // Nobody keeps the pointer, so the box has to free itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Has to be set before show(), as a change of modality does not affect a visible window.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void ModalDialogs::setNextFileName(const QString& path) {
    nextFileName = path;
}

void ModalDialogs::setNextAnswer(QMessageBox::StandardButton answer) {
    nextAnswer = answer;
}

void ModalDialogs::setNextDialogAnswer(std::function<int(QDialog&)> answer) {
    nextDialogAnswer = std::move(answer);
}

void ModalDialogs::setUnattended(UnattendedReport report) {
    unattendedReport = std::move(report);
}

bool ModalDialogs::unattended() {
    return static_cast<bool>(unattendedReport);
}

void ModalDialogs::reset() {
    unattendedReport = nullptr;
    nextFileName.reset();
    nextDialogAnswer = nullptr;
    nextAnswer.reset();
    lastFile.reset();
    lastShownMessage.reset();
}

std::optional<ModalDialogs::FileRequest> ModalDialogs::lastFileRequest() {
    return lastFile;
}

std::optional<ModalDialogs::Message> ModalDialogs::lastMessage() {
    return lastShownMessage;
}

} // namespace zorvanta::app
