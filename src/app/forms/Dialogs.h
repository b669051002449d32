#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace zorvanta::app {

// Registers the program's pictures (":/icons/..."); safe to call more than once.
void LoadIconResources();

// Places a top-level window in the middle of the available area of its screen.
void CenterOnScreen(QWidget& window);

// Every modal dialog of the program goes through here, so that a test can answer one in
// advance instead of blocking on it: an answer set with setNext... is used, once, by the
// next dialog of that kind, which is then not shown. So do the message boxes that do not wait.
class ModalDialogs {
public:
    // What the last file dialog was asked to show.
    struct FileRequest {
        QString title;
        QString proposedName;
        QString filter;
    };
    // What the last message box said.
    struct Message {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        // Whether the box waited for an answer.
        bool modal = true;
    };

    // A save dialog proposing proposedName; a name typed without an extension gets
    // defaultSuffix. Returns the chosen path, empty when the user cancels.
    static QString getSaveFileName(QWidget* parent, const QString& title,
                                   const QString& proposedName, const QString& filter,
                                   const QString& defaultSuffix);

    // An open dialog for an existing file, starting in the folder of currentPath. Returns the
    // chosen path, empty when the user cancels.
    static QString getOpenFileName(QWidget* parent, const QString& title,
                                   const QString& currentPath, const QString& filter);

    // Runs one of the program's own dialogs modally; returns its result.
    static int exec(QDialog& dialog);

    static QMessageBox::StandardButton
    message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    // A message box that does not wait for an answer: it shows and returns at once, for an
    // error that nobody may be there to answer. While a box of the same parent and text is
    // still open, no second one is shown.
    static void notice(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text);

    // The next file dialog returns path (empty: the user cancels).
    static void setNextFileName(const QString& path);
    // The next message box returns answer.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    // The next dialog run through exec() is not shown: answer fills it in as the user would
    // and returns its result.
    static void setNextDialogAnswer(std::function<int(QDialog&)> answer);
    // Where nobody is there to answer (the program runs headless), no dialog is shown: a
    // message box, waiting or not, goes to `report` and counts as closed without a choice
    // (NoButton); a file dialog is cancelled; a dialog run through exec() is rejected, so that
    // it keeps what it holds. Answers prepared with setNext... still come first. An empty
    // function shows the dialogs again.
    using UnattendedReport = std::function<void(QMessageBox::Icon icon, const QString& text)>;
    static void setUnattended(UnattendedReport report);
    static bool unattended();

    // Forgets the prepared answers and what was shown, and shows the dialogs again.
    static void reset();

    static std::optional<FileRequest> lastFileRequest();
    static std::optional<Message> lastMessage();
};

} // namespace zorvanta::app
