#pragma once

#include <cstdint>
#include <string>

namespace zorvanta::platform {

enum class OsPlatform { Win32Windows, Win32Nt, Linux };

// What the program knows of the operating system, read once at start-up. Windows fills the
// version numbers and edition; Linux fills the kernel version and the distribution's name.
struct OSVersionInfo {
    OsPlatform Platform = OsPlatform::Linux;
    std::uint32_t MajorVersion = 0;
    std::uint32_t MinorVersion = 0;
    std::uint32_t BuildNumber = 0;
    std::string ServicePack;      // "Service Pack 1"; empty when none
    std::uint8_t ProductType = 1; // 1: workstation, otherwise a server edition
    std::string SystemName;       // the distribution's name on Linux
    std::string Architecture;     // "x86_64", "i686", "aarch64"…; empty when unknown

    // Modern platforms (Windows after XP/2003, and every Linux) take the newer ways of power
    // management and messaging.
    bool IsModernPlatform() const { return Platform == OsPlatform::Linux || MajorVersion > 5; }
    // Start-up refuses anything older than Windows 2000 on the NT line.
    bool IsSupported() const {
        return Platform == OsPlatform::Linux ||
               (Platform == OsPlatform::Win32Nt && MajorVersion >= 5);
    }
};

// Reads the record of the running system.
OSVersionInfo ReadOsVersionInfo();

} // namespace zorvanta::platform
