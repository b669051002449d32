#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace zorvanta::platform {

// Runs the user's external program.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts the program file at path itself, never through a shell and without arguments,
    // with its own folder as working directory, at the lowest priority and with nothing on
    // its standard input, and returns at once. ended runs on the calling thread's event loop
    // once the program has ended. Returns false, with the system's reason in error, when it
    // cannot be started; ended is then never called. A program still running when the
    // runner goes is ended with it.
    virtual bool Start(const QString& path, std::function<void()> ended, QString& error) = 0;
};

std::unique_ptr<ProcessRunner> createProcessRunner();

} // namespace zorvanta::platform
