/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal emitted from the event loop. onSignal writes
 * the signal number into one end of a socket pair, and the notifier on the other end calls
 * readPending, which emits terminationRequested.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvanta::platform {

namespace {

// The handler may only write a byte; the main loop does the rest.
std::array<int, 2> wakeSockets{-1, -1};

void onSignal(int signalNumber) {
    const auto byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(wakeSockets[0], &byte, 1);
}

constexpr std::array kHandledSignals{SIGTERM, SIGINT, SIGHUP};

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Both ends are non-blocking: a full socket cannot stall onSignal, and readPending can read
    // until nothing is left. If the pair cannot be made, the signals keep the handling they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeSockets.data()) !=
        0) {
        return;
    }
    notifier_ = new QSocketNotifier(wakeSockets[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kHandledSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    // The handlers go first, so that a signal arriving after the sockets are closed no longer
    // reaches onSignal.
    for (const int signalNumber : kHandledSignals) {
        std::signal(signalNumber, SIG_DFL);
    }
    if (wakeSockets[0] >= 0) {
        delete notifier_;
        ::close(wakeSockets[0]);
        ::close(wakeSockets[1]);
        wakeSockets = {-1, -1};
    }
}

void TerminationSignals::readPending() {
    char byte = 0;
    while (::read(wakeSockets[1], &byte, 1) == 1) {
        emit terminationRequested(static_cast<unsigned char>(byte));
    }
}

} // namespace zorvanta::platform
