// The program serving its status page while it polls the UPS simulator over the simulated HID
// bus: what bench/http-load.sh loads. It prints "LISTENING" once the page is served and
// "POLL <ms>" (the steady clock, as CLOCK_MONOTONIC) each time the simulator receives a status
// query, until SIGTERM ends it.
#include "Application.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "TerminationSignals.h"
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimPowerManagement.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using SteadyClock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    const QString port = QString::fromLatin1(argv[1]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);

    zorvanta::testing::TempDirectory directory;
    const std::string bus = directory.file("hid.sock");
    zorvanta::testing::UpsSimulatorProcess simulator({"--hid-bus", bus, "--protocol", "megatec"});
    QString error;
    auto hid = zorvanta::platform::createSimHidController(QString::fromStdString(bus), error);
    if (!simulator.isReady() || !hid) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }

    // The simulator prints each command it receives; a status query marks one poll.
    std::atomic<bool> stop = false;
    std::thread pollWatcher([&] {
        while (!stop) {
            if (auto line = simulator.nextLine(std::chrono::milliseconds(200));
                line && *line == "RECV 51310D") {
                const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    SteadyClock::now().time_since_epoch());
                std::printf("POLL %lld\n", static_cast<long long>(now.count()));
                std::fflush(stdout);
            }
        }
    });

    zorvanta::platform::SystemClock clock;
    zorvanta::platform::SystemSleeper sleeper;
    zorvanta::platform::SimPowerManagement power;
    zorvanta::platform::OSVersionInfo os;
    os.SystemName = "Linux";
    zorvanta::app::Application program(zorvanta::app::CommandLine{},
                                       zorvanta::app::PlatformServices{clock, sleeper, power, os,
                                                                       QStringLiteral("bench"),
                                                                       hid.get()},
                                       nullptr);
    program.SetHttpBindAddress(QStringLiteral("127.0.0.1"));
    if (!program.FormCreate()) {
        return 1;
    }
    auto& form = program.MainForm();
    // A poll every second: more intervals to measure in a short run.
    form.RefreshUD->click(zorvanta::app::UpDown::Direction::Down);
    form.RefreshUD->click(zorvanta::app::UpDown::Direction::Down);
    form.HTTPPortE->setText(port);
    form.HTTPCB->setChecked(true);
    if (!program.HttpServer().IsListening()) {
        return 1;
    }
    std::printf("LISTENING %d\n", program.HttpServer().Port());
    std::fflush(stdout);

    // As the program itself ends on SIGTERM: the window refuses a plain close and goes to the
    // tray, so the signal closes it for the system.
    zorvanta::platform::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals,
                     &zorvanta::platform::TerminationSignals::terminationRequested, &program,
                     &zorvanta::app::Application::CloseForSystem);
    QObject::connect(&program, &zorvanta::app::Application::ShutDown, &application,
                     &QApplication::quit, Qt::QueuedConnection);
    application.exec();
    stop = true;
    pollWatcher.join();
    return 0;
}
