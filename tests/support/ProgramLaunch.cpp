/*
 * Builds a child's whole environment, argument vector and descriptor setup from a launch
 * description, spawns it, and turns its wait status into one number. The caller starts the child
 * first and then polls with the pid it got. The functions share no state, so whoever started a
 * child also has to reap it.
 */
#include "ProgramLaunch.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zorvanta::testing {

pid_t SpawnProgram(const std::string& program, const ProgramLaunch& launch) {
    // Qt refuses a runtime folder that others may read and falls back to one shared by every
    // program of this user: two programs under test would then share the instance lock, and the
    // second would end at once without a word.
    std::error_code ignored;
    std::filesystem::permissions(launch.folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
    std::vector<std::string> environment = {
        "XDG_RUNTIME_DIR=" + launch.folder,
        "XDG_CONFIG_HOME=" + launch.folder + "/config",
        "XDG_DATA_HOME=" + launch.folder + "/data",
        "HOME=" + launch.folder,
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
        "DBUS_SYSTEM_BUS_ADDRESS=" + launch.systemBusAddress,
    };
    if (!launch.platform.empty()) {
        environment.push_back("QT_QPA_PLATFORM=" + launch.platform);
    }
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // A variable the test itself does not have is left out rather than passed on empty.
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + '=' + value);
        }
    }
    // These pointers refer into the strings of environment, so that vector must not change from
    // here until the spawn.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string path = program;
    std::vector<std::string> arguments = launch.arguments;
    std::vector<char*> argv{path.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (launch.stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, launch.stdoutFd, STDOUT_FILENO);
    }
    if (!launch.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave pid unspecified, so a failure sets it back
    // to -1.
    if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Exit code 3 gives 3; SIGKILL (9) gives 137.
int StatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Polls every 20 ms: with a limit of 50 ms it looks at about 0, 20 and 40 ms. A returned status
// means the pid is reaped and must not be waited for again.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return StatusOf(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

} // namespace zorvanta::testing
