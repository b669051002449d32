/*
 * Writes a remote UPS's status as the text of a status reply, so that it can be shown and its
 * flags tested like a local one's.
 */
#include "RemoteStatus.h"

namespace zorvanta::monitoring {

std::string RemoteStatusFlagsText(const RemoteStatus& status) {
    std::string flags;
    for (const bool flag : status.Flags) {
        flags.push_back(flag ? '1' : '0');
    }
    return flags;
}

std::string RemoteStatusStream(const RemoteStatus& status) {
    std::string stream("(");
    for (const auto& reading : status.Readings) {
        // The placeholder stands in for whichever reading is absent, which keeps the later fields
        // in their places.
        stream += reading.value_or(std::string(kAbsentTemperature));
        stream.push_back(' ');
    }
    stream += RemoteStatusFlagsText(status);
    stream.push_back(kStreamEnd);
    return stream;
}

} // namespace zorvanta::monitoring
