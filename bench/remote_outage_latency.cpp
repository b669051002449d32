// How soon an outage that upsd reports reaches this machine: the remote UPS link in the
// program's polling loop (refresh interval 3 s, the default) beside Debian's upsmon as a
// secondary (POLLFREQ 1 s) on the same upsd. Prints one line per trial and the worst of each.
#include "Clock.h"
#include "ReadData.h"
#include "RemoteUpsLink.h"
#include "UpsdProcess.h"
#include "UpsmonProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

namespace {

using zorvanta::testing::UpsdProcess;
using SteadyClock = std::chrono::steady_clock;

// The pauses before the outages alone take 3 to 6 s a trial, so eight trials last at least 24 s.
constexpr int kTrials = 8;

// The caller holds DataZRVTMutex, since the polling thread shares this state. Until a remote
// reading exists the answer is false, so a missing reading never counts as an outage.
bool onBattery(const zorvanta::monitoring::SharedUpsState& state) {
    return state.RemoteReading && state.RemoteReading->Flags[0];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    UpsdProcess upsd(UpsdProcess::DeviceWithStatus("OL"));
    zorvanta::testing::UpsmonProcess upsmon(QString::fromLatin1(UpsdProcess::kUpsName), upsd.Port(),
                                            QStringLiteral("secondary"),
                                            QString::fromLatin1(UpsdProcess::kSecondaryPassword));
    if (!upsmon.SkipReason().isEmpty()) {
        std::fprintf(stderr, "upsmon: %s\n", qPrintable(upsmon.SkipReason()));
        return 1;
    }
    if (!upsd.Started() || !upsmon.Started()) {
        std::fprintf(stderr, "upsd or upsmon did not start\n");
        return 1;
    }

    zorvanta::platform::SystemClock clock;
    zorvanta::platform::SystemSleeper sleeper;
    zorvanta::monitoring::SharedUpsState state;
    // Steady-clock ticks of the first poll that showed the outage, 0 while none has. Atomic
    // because the reader's callback writes it on the polling thread while the main thread reads
    // and resets it.
    std::atomic<SteadyClock::rep> linkSawOutage{0};
    zorvanta::monitoring::ReadData reader(state, sleeper, clock, [&] {
        const std::lock_guard lock(state.DataZRVTMutex);
        // Later polls of the same outage find a value other than 0 and leave the first sighting in
        // place.
        if (onBattery(state) && linkSawOutage == 0) {
            linkSawOutage = SteadyClock::now().time_since_epoch().count();
        }
    });
    {
        // Filled member by member, so that a member added later keeps its default.
        zorvanta::links::RemoteUpsSettings remote;
        remote.Host = QStringLiteral("127.0.0.1");
        remote.Port = upsd.Port();
        remote.UpsName = QString::fromLatin1(UpsdProcess::kUpsName);
        remote.User = QStringLiteral("secondary");
        remote.Password = QString::fromLatin1(UpsdProcess::kSecondaryPassword);
        // The end of this block releases the mutex before the reader starts, whose callback takes
        // it too.
        const std::lock_guard lock(state.DataZRVTMutex);
        state.RemoteUps = std::make_shared<zorvanta::links::RemoteUpsLink>(
            remote, clock, zorvanta::links::LogSink());
        state.RemoteLinkActive = true;
        state.MonitoringActive = true;
    }
    reader.Start();

    // A fixed seed repeats the same pauses from run to run, so that runs can be compared.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> phase(0, 3000);
    long long worstLink = 0;
    long long worstUpsmon = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        upsd.SetDevice(UpsdProcess::DeviceWithStatus("OL"));
        upsd.WaitForValue(QStringLiteral("ups.status"), QStringLiteral("OL"));
        // At least one whole refresh interval on mains, then a random part of another: a draw of
        // 1200 waits 4200 ms. The outage thus falls at varying points between two polls instead of
        // keeping step with them.
        QThread::msleep(static_cast<unsigned long>(3000 + phase(random)));
        upsmon.Output(); // what it said before this outage
        // Compared as a count, because messages of earlier outages may still be in the output;
        // only a rise above this number belongs to the new one.
        const qsizetype before = upsmon.Output().count(QStringLiteral("on battery"));
        // Reset only after the pause on mains: a poll that still showed the previous outage could
        // otherwise fill it again.
        linkSawOutage = 0;

        upsd.SetDevice(UpsdProcess::DeviceWithStatus("OB"));
        upsd.WaitForValue(QStringLiteral("ups.status"), QStringLiteral("OB"),
                          std::chrono::milliseconds(10000));
        // Both delays count from here, once upsd is seen to serve OB, so its own time to take up
        // the new status is left out.
        const auto served = SteadyClock::now();
        auto upsmonSaw = SteadyClock::time_point{};
        while (SteadyClock::now() - served < std::chrono::seconds(10) &&
               (linkSawOutage == 0 || upsmonSaw == SteadyClock::time_point{})) {
            // No exec() runs in this program, so the loop has to handle this thread's Qt events
            // itself.
            QCoreApplication::processEvents();
            if (upsmonSaw == SteadyClock::time_point{} &&
                upsmon.Output().count(QStringLiteral("on battery")) > before) {
                upsmonSaw = SteadyClock::now();
            }
            // The upsmon time is taken in this loop and can be late by about one such pause; the
            // link's is stamped in the callback itself.
            QThread::msleep(10);
        }
        const auto since = [&served](SteadyClock::time_point seen) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(seen - served).count());
        };
        // The stored ticks come from the same steady clock as the start time, so they turn back
        // into a time point without conversion.
        const long long link =
            since(SteadyClock::time_point(SteadyClock::duration(linkSawOutage.load())));
        const long long fromUpsmon = since(upsmonSaw);
        worstLink = std::max(worstLink, link);
        worstUpsmon = std::max(worstUpsmon, fromUpsmon);
        std::printf("trial %d: link %lld ms, upsmon %lld ms after upsd served OB\n", trial + 1,
                    link, fromUpsmon);
    }
    std::printf("worst: link %lld ms (refresh 3 s), upsmon %lld ms (POLLFREQ 1 s)\n", worstLink,
                worstUpsmon);
    // Ends the polling before the state and the variables its callback refers to go away.
    reader.StopAndWait();
    return 0;
}
