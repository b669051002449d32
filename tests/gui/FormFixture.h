#pragma once

#include "Clock.h"
#include "Dialogs.h"
#include "MainForm.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>
#include <memory>

namespace zorvanta::testing {

// A clock the test moves by hand.
class SettableClock final : public platform::Clock {
public:
    QDateTime now() const override { return time; }
    QDateTime time{QDate(2015, 3, 14), QTime(10, 20, 30, 123)};
};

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
