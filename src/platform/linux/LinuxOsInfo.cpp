/*
 * Describes the running system from two sources: the distribution's name from os-release, and
 * version and architecture from uname. The version numbers are therefore the kernel's, not the
 * distribution's, and keep their defaults when uname fails.
 */
#include "OsInfo.h"

#include <cstdio>
#include <fstream>
#include <string_view>
#include <sys/utsname.h>

namespace zorvanta::platform {

namespace {

// PRETTY_NAME of os-release, without its quotes.
std::string distributionName() {
    // The second path is read only when the first cannot be opened or has no such line.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);) {
            constexpr std::string_view key = "PRETTY_NAME=";
            if (line.starts_with(key)) {
                std::string value = line.substr(key.size());
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                    value.back() == value.front()) {
                    value = value.substr(1, value.size() - 2);
                }
                return value;
            }
        }
    }
    return "Linux";
}

} // namespace

OSVersionInfo ReadOsVersionInfo() {
    OSVersionInfo info;
    info.Platform = OsPlatform::Linux;
    info.SystemName = distributionName();
    utsname names{};
    if (::uname(&names) == 0) {
        unsigned major = 0;
        unsigned minor = 0;
        unsigned patch = 0;
        // "6.8.0-45-generic" gives 6, 8 and 0. Parsing stops at the first mismatch, and numbers
        // not reached stay 0.
        std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch);
        info.MajorVersion = major;
        info.MinorVersion = minor;
        info.BuildNumber = patch;
        info.Architecture = names.machine;
    }
    return info;
}

} // namespace zorvanta::platform
