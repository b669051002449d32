// The program serving its status page while it polls the UPS simulator over the simulated HID
// bus: what bench/http-load.sh loads. It prints "LISTENING" once the page is served, runs for
// the given number of seconds, then prints the intervals between the status polls that the
// simulator received.
#include "Application.h"
#include "HidController.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "UpDown.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimPowerManagement.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using SteadyClock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS\n", argv[0]);
        return 2;
    }
    const QString port = QString::fromLatin1(argv[1]);
    const int seconds = std::atoi(argv[2]);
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
    std::mutex pollMutex;
    std::vector<SteadyClock::time_point> polls;
    std::atomic<bool> stop = false;
    std::thread pollWatcher([&] {
        while (!stop) {
            if (auto line = simulator.nextLine(std::chrono::milliseconds(200));
                line && *line == "RECV 51310D") {
                const std::lock_guard lock(pollMutex);
                polls.push_back(SteadyClock::now());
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

    QTimer::singleShot(std::chrono::seconds(seconds), &application, &QApplication::quit);
    application.exec();
    stop = true;
    pollWatcher.join();

    std::vector<double> intervals;
    for (std::size_t i = 1; i < polls.size(); ++i) {
        intervals.push_back(
            std::chrono::duration<double, std::milli>(polls[i] - polls[i - 1]).count());
    }
    std::sort(intervals.begin(), intervals.end());
    if (intervals.empty()) {
        std::printf("POLLS 0\n");
        return 0;
    }
    std::printf("POLLS %zu intervals_ms min %.0f median %.0f max %.0f\n", intervals.size(),
                intervals.front(), intervals[intervals.size() / 2], intervals.back());
    return 0;
}
