#pragma once

#include <QTemporaryFile>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace zorvanta::testing {

// What `promtool check metrics` said about a metrics text: its exit status and its output.
struct PromtoolVerdict {
    int exitStatus = -1;
    std::string output;
};

// Checks text with Debian's promtool (package prometheus, installed by scripts/setup); empty
// when promtool is not installed.
inline std::optional<PromtoolVerdict> PromtoolCheckMetrics(const std::string& text) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        return std::nullopt;
    }
    QTemporaryFile file;
    if (!file.open()) {
        return PromtoolVerdict{-1, "no temporary file"};
    }
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.flush();
    const std::string command =
        "promtool check metrics < '" + file.fileName().toStdString() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    PromtoolVerdict verdict;
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        verdict.output.append(buffer.data(), read);
    }
    const int status = pclose(pipe);
    verdict.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return verdict;
}

inline constexpr auto kNoPromtool =
    "promtool is not installed (scripts/setup installs Debian's prometheus package)";

} // namespace zorvanta::testing
