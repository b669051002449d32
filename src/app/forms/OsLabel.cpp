/*
 * Builds the one-line system description by joining a name, the version numbers, the service pack
 * and an architecture suffix, where every name and suffix brings its own leading space.
 */
#include "OsLabel.h"

namespace zorvanta::app {

namespace {

QString windowsName(const platform::OSVersionInfo& info) {
    const bool workstation = info.ProductType == 1;
    // Major and minor fold into one key, so 6.1 gives 61; 10.0 gives 100, which has no case and
    // yields an empty name, leaving just the numbers in the label.
    switch (info.MajorVersion * 10 + info.MinorVersion) {
    case 50:
        return QStringLiteral(" Windows 2000");
    case 51:
        return QStringLiteral(" Windows XP");
    case 52:
        return QStringLiteral(" Windows 2003");
    case 60:
        return workstation ? QStringLiteral(" Windows Vista")
                           : QStringLiteral(" Windows Server 2008");
    case 61:
        return workstation ? QStringLiteral(" Windows 7")
                           : QStringLiteral(" Windows Server 2008 R2");
    case 62:
        return workstation ? QStringLiteral(" Windows 8") : QStringLiteral(" Windows Server 8");
    default:
        return {};
    }
}

QString architectureSuffix(const std::string& architecture) {
    if (architecture == "x86_64" || architecture == "AMD64") {
        return QStringLiteral(" x64");
    }
    // The length and both ends are tested, so i386 and i686 match whatever the second character
    // is; an empty architecture also counts as x86.
    if (architecture.empty() || architecture == "x86" ||
        (architecture.size() == 4 && architecture[0] == 'i' && architecture.ends_with("86"))) {
        return QStringLiteral(" x86");
    }
    // Neither of the two PC architectures: name it rather than call it x86.
    return u' ' + QString::fromStdString(architecture);
}

} // namespace

QString ComposeOsLabel(const platform::OSVersionInfo& info) {
    // Any platform other than Linux goes through the Windows table.
    QString label = info.Platform == platform::OsPlatform::Linux
                        ? u' ' + QString::fromStdString(info.SystemName)
                        : windowsName(info);
    // The trailing space separates the build number from the service pack, which is appended as it
    // stands.
    label += QStringLiteral(" %1.%2.%3 ")
                 .arg(info.MajorVersion)
                 .arg(info.MinorVersion)
                 .arg(info.BuildNumber);
    label += QString::fromStdString(info.ServicePack);
    label += architectureSuffix(info.Architecture);
    return label;
}

} // namespace zorvanta::app
