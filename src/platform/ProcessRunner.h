#pragma once

#include <QString>
#include <memory>

namespace zorvanta::platform {

// Runs the user's external program and waits for it to end.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts the program file at path itself, never through a shell and without arguments,
    // with its own folder as working directory, at the lowest priority and with nothing on
    // its standard input, and returns once it has ended. The calling thread's event loop
    // keeps running meanwhile, so timers, hand-offs and input are served during the wait.
    // Returns false at once, with the system's reason in error, when it cannot be started.
    virtual bool RunAndWait(const QString& path, QString& error) = 0;
};

std::unique_ptr<ProcessRunner> createProcessRunner();

} // namespace zorvanta::platform
