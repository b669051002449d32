#pragma once

#include "Clock.h"
#include "Dialogs.h"
#include "Fakes.h"
#include "MainForm.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace zorvanta::testing {

// Runs the event loop until condition holds; false when it did not within limit.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The log's messages without their date and time ("3/14/15 10:20:30 AM ").
inline QStringList LogMessages(const app::TMainForm& form) {
    QStringList messages;
    for (const QString& line : form.LogM->toPlainText().split(u'\n', Qt::SkipEmptyParts)) {
        messages << line.section(u' ', 3);
    }
    return messages;
}

// Whether the log holds `message` as a whole message.
inline bool Logged(const app::TMainForm& form, const QString& message) {
    return LogMessages(form).contains(message);
}

// The main window with the notification area present or absent at the test's choice.
class TestMainForm final : public app::TMainForm {
public:
    using TMainForm::TMainForm;
    bool trayAvailable = false;

protected:
    bool SystemTrayAvailable() const override { return trayAvailable; }
};

class MainFormTest : public ::testing::Test {
protected:
    MainFormTest() : form(std::make_unique<TestMainForm>(clock)) {
        app::ModalDialogs::reset();
        form->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~MainFormTest() override { app::ModalDialogs::reset(); }

    static void processEvents() { QApplication::processEvents(); }

    SettableClock clock;
    std::unique_ptr<TestMainForm> form;
};

} // namespace zorvanta::testing
