#include "Application.h"
#include "Clock.h"
#include "CommandLine.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "Messenger.h"
#include "OsInfo.h"
#include "PowerManagement.h"
#include "RunningCopy.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QDBusConnection>
#include <QStringList>
#include <QSysInfo>
#include <cstdio>
#include <vector>

namespace {

// Qt's own warnings (a missing runtime directory, what a platform plugin cannot do) say nothing
// to the user and would fill the service's journal: only its critical and fatal messages reach
// standard error, headless with the journal's error priority.
bool journalMessages = false;

void writeQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg) {
        return;
    }
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s%s\n", journalMessages ? "<3>" : "zorvanta: ", text.constData());
}

} // namespace

int main(int argc, char* argv[]) {
    using namespace zorvanta;
    // --help and --version answer before anything opens the display or takes the lock, so
    // they work on a console, in a package's checks and beside a running copy.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const app::CommandLine commandLine = app::ParseCommandLine(arguments);
    if (!commandLine.Error.isEmpty() && !commandLine.ShowHelp) {
        std::fputs(app::UsageErrorText(commandLine.Error).toLocal8Bit().constData(), stderr);
        return app::kUsageErrorStatus;
    }
    if (commandLine.ShowHelp || commandLine.ShowVersion) {
        const QString text = commandLine.ShowHelp
                                 ? app::UsageText()
                                 : app::VersionText(QStringLiteral(ZORVANTA_VERSION));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    // Headless, the window and its dialogs are made but never shown: they run on the
    // offscreen platform, so that no display is needed and none is opened. It is chosen by
    // an argument, which outweighs QT_QPA_PLATFORM and, unlike the environment, is not handed
    // on to the external program.
    std::vector<char*> qtArguments(argv, argv + argc);
    char platformOption[] = "-platform";
    char offscreenPlatform[] = "offscreen";
    if (commandLine.Headless) {
        qtArguments.push_back(platformOption);
        qtArguments.push_back(offscreenPlatform);
    }
    int qtArgumentCount = static_cast<int>(qtArguments.size());
    qtArguments.push_back(nullptr);
    journalMessages = commandLine.Headless;
    qInstallMessageHandler(writeQtMessage);
    QApplication application(qtArgumentCount, qtArguments.data());
    QApplication::setApplicationName(QStringLiteral("Zorvanta"));
    QApplication::setOrganizationName(QStringLiteral("Tallorick"));
    QApplication::setApplicationVersion(QStringLiteral(ZORVANTA_VERSION));
    // Lets the desktop match the window to the menu entry (com.tallorick.Zorvanta.desktop) and
    // its icon.
    QApplication::setDesktopFileName(QStringLiteral("com.tallorick.Zorvanta"));
    // The window hides in the tray; closing a dialog must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // From here on a termination signal waits in the event loop for the program to close it,
    // so that a copy holding the lock always ends cleanly and releases it.
    platform::TerminationSignals terminationSignals;

    // A second copy ends at once, before it touches anything; on a desktop it first brings the
    // running copy's window to the front.
    auto instanceLock = zorvanta::platform::createInstanceLock(QStringLiteral("ZRVTMutex"));
    if (!instanceLock->tryAcquire()) {
        if (!commandLine.Headless) {
            app::RunningCopy::AskToShow(app::RunningCopySocketPath());
        }
        return 0;
    }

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
    const auto messenger =
        platform::createLinuxMessenger(QDBusConnection::sessionBus(), platform::DefaultUtmpPath());
    app::PlatformServices services{
        clock,    sleeper, *power, platform::ReadOsVersionInfo(), QSysInfo::machineHostName(),
        hid.get()};
    services.messenger = messenger.get();
    if (!commandLine.SettingsFile.isEmpty()) {
        services.settingsFile = commandLine.SettingsFile;
    }
    // The desktop program is the window of the service on this machine when that answers.
    if (!commandLine.Headless) {
        services.serviceAccessFile = commandLine.ServiceAccessFile.isEmpty()
                                         ? app::DefaultServiceAccessFile()
                                         : commandLine.ServiceAccessFile;
    }
    app::Application program(commandLine, std::move(services), std::move(instanceLock));
    QObject::connect(&terminationSignals, &platform::TerminationSignals::terminationRequested,
                     &program, &app::Application::CloseForSystem);
    QObject::connect(&program, &app::Application::ShutDown, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    if (!program.FormCreate()) {
        return 0;
    }
    app::RunningCopy runningCopy(app::RunningCopySocketPath());
    if (!commandLine.Headless) {
        QObject::connect(&runningCopy, &app::RunningCopy::ShowRequested, &program,
                         [&program] { program.MainForm().TrayIconClick(); });
        runningCopy.Listen();
    }
    return QApplication::exec();
}
