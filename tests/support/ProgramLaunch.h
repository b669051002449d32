#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zorvanta::testing {

// How a test starts the real program as a child process.
struct ProgramLaunch {
    // Its runtime folder (the instance lock), its configuration folder below and its home.
    std::string folder;
    std::vector<std::string> arguments;
    // The Qt platform; "xcb" without a display fails at once if the program opens one. Empty:
    // no QT_QPA_PLATFORM at all, as a system service starts it.
    std::string platform = "offscreen";
    // Where its stdout goes; -1 keeps the test's.
    int stdoutFd = -1;
    // A file for its stderr (where the sanitizers report); empty keeps the test's.
    std::string stderrPath;
    // The system bus it reaches logind on (a PrivateSystemBus); none by default.
    std::string systemBusAddress = "unix:path=/nonexistent";
};

// Starts the program at `program` with stdin at /dev/null, no session bus and the launch's
// system bus, in an environment of its own that keeps only PATH and the sanitizers' options; -1
// when it cannot.
pid_t SpawnProgram(const std::string& program, const ProgramLaunch& launch);

// A child's status as a number: its exit code, or 128 + the signal that ended it.
int StatusOf(int waitStatus);

// Reaps the child `pid` once it has ended within `limit` and gives its status as StatusOf does;
// std::nullopt while it still runs. A limit of zero looks once.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit);

} // namespace zorvanta::testing
