#pragma once

#include <string>
#include <string_view>

namespace zorvanta::testing {

// A status reply of a 12 V standby UPS on mains, as the UPS sends it.
inline constexpr std::string_view kStatusReply = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";

// What the HID route hands back for a reply sent in 8-byte reports: the data bytes, each
// later report's number (0) between the groups of 8, and the last report's padding.
inline std::string HidReplyForm(std::string_view reply) {
    std::string form;
    for (std::size_t at = 0; at < reply.size(); at += 8) {
        if (at != 0) {
            form.push_back('\0');
        }
        std::string group(reply.substr(at, 8));
        group.resize(8, '\0');
        form += group;
    }
    return form;
}

} // namespace zorvanta::testing
