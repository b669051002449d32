#include "Application.h"
#include "Clock.h"
#include "CommandLine.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "OsInfo.h"
#include "PowerManagement.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QSysInfo>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvanta"));
    QApplication::setOrganizationName(QStringLiteral("Tallorick"));
    QApplication::setApplicationVersion(QStringLiteral(ZORVANTA_VERSION));
    // The window hides in the tray; closing a dialog must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second copy ends at once and silently, before it touches anything.
    auto instanceLock = zorvanta::platform::createInstanceLock(QStringLiteral("ZRVTMutex"));
    if (!instanceLock->tryAcquire()) {
        return 0;
    }

    using namespace zorvanta;
    const app::CommandLine commandLine = app::ParseCommandLine(QApplication::arguments().mid(1));
    platform::SystemClock clock;
    platform::SystemSleeper sleeper;
    const auto power = platform::createLogindPowerManagement();

    // The system's HID devices, or the simulated bus of the UPS simulator when asked for.
    std::unique_ptr<platform::HidController> hid;
    if (commandLine.HidSimPath.isEmpty()) {
        hid = platform::createSystemHidController();
    } else {
        QString error;
        hid = platform::createSimHidController(commandLine.HidSimPath, error);
        if (!hid) {
            std::fprintf(stderr, "zorvanta: cannot join the simulated HID bus at %s: %s\n",
                         qPrintable(commandLine.HidSimPath), qPrintable(error));
            return 1;
        }
    }
    app::Application program(commandLine,
                             {clock, sleeper, *power, platform::ReadOsVersionInfo(),
                              QSysInfo::machineHostName(), hid.get()},
                             std::move(instanceLock));
    platform::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &platform::TerminationSignals::terminationRequested,
                     &program, &app::Application::CloseForSystem);
    QObject::connect(&program, &app::Application::ShutDown, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    if (!program.FormCreate()) {
        return 0;
    }
    return QApplication::exec();
}
