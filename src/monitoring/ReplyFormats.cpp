#include "ReplyFormats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

namespace zorvanta::monitoring {

namespace {

// Field indexes of the input, output and battery voltage.
constexpr std::array<std::size_t, 3> kComputedReadings{0, 2, 5};

bool isControlOrSpace(char c) {
    // Without the cast, a char of 0x80 or more could be negative where char is signed and would
    // count as a space.
    return static_cast<unsigned char>(c) <= 0x20;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimControlAndSpaces(std::string_view text) {
    while (!text.empty() && isControlOrSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isControlOrSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trimTrailingControlAndSpaces(std::string_view text) {
    while (!text.empty() && isControlOrSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The end of the field that starts at `start`: the first separator after the start
// character, or the end of the text. The start character itself is always taken.
std::size_t fieldEnd(std::string_view text, std::size_t start, std::string_view separators) {
    // Searching from start + 1 makes a second space in a row the first character of the next
    // field: "(1  2" gives "1" and " 2". ReadNumber trims that space later.
    const std::size_t end = text.find_first_of(separators, start + 1);
    return end == std::string_view::npos ? text.size() : end;
}

std::vector<std::string_view> splitFields(std::string_view text, std::size_t maxFields,
                                          std::string_view separators) {
    std::vector<std::string_view> fields;
    // Index 0 holds the '(' or '#' that marks the kind of reply, so the fields begin at 1.
    std::size_t start = 1;
    while (fields.size() < maxFields && start < text.size()) {
        const std::size_t end = fieldEnd(text, start, separators);
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// Checks the decimal form: optional spaces, optional sign, digits with an optional point
// (at least one digit), optional exponent, optional spaces. Returns the number's characters
// without the spaces and without a leading '+', or an empty view when the form is wrong.
std::string_view decimalCore(std::string_view text) {
    std::size_t pos = 0;
    auto skipSpaces = [&] {
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
    };
    auto skipDigits = [&] {
        const std::size_t from = pos;
        while (pos < text.size() && isDigit(text[pos])) {
            ++pos;
        }
        return pos - from;
    };

    skipSpaces();
    // One sign at most; a '+' is left out of the returned characters.
    std::size_t begin = pos;
    // The '+' has to go because std::from_chars does not accept one. For example "+27.4 " comes
    // back as "27.4", while "-3" keeps its sign.
    if (pos < text.size() && text[pos] == '+') {
        begin = ++pos;
    } else if (pos < text.size() && text[pos] == '-') {
        ++pos;
    }
    std::size_t digits = skipDigits();
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        digits += skipDigits();
    }
    // Digits on either side of the point are enough, so ".5" and "5." pass and a lone "." does
    // not.
    if (digits == 0) {
        return {};
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            ++pos;
        }
        // An exponent mark needs digits after it: "1e" is refused as a whole and not read as 1.
        if (skipDigits() == 0) {
            return {};
        }
    }
    const std::size_t end = pos;
    skipSpaces();
    // Anything left after the trailing spaces makes the whole text invalid, as in "12.3V".
    if (pos != text.size()) {
        return {};
    }
    return text.substr(begin, end - begin);
}

// The reply without its NULs. Over HID each later report begins with its number 0 and the last
// one is padded with zeros; as in the stream rule, those bytes are dropped, so that the
// characters of successive reports join up and every field keeps its position.
std::string withoutNuls(std::string_view reply) {
    std::string text(reply);
    std::erase(text, '\0');
    return text;
}

bool hasCarriageReturn(std::string_view reply) {
    return reply.find(kCarriageReturn) != std::string_view::npos;
}

std::string fixedPositionText(std::string_view reply, std::size_t firstPosition,
                              std::size_t length) {
    // Positions count from 1, so position 3 is index 2. The check below is needed because substr
    // throws when the start lies beyond the end; a length that runs past the end is merely cut.
    const std::size_t index = firstPosition - 1;
    if (index >= reply.size()) {
        return {};
    }
    return std::string(trimTrailingControlAndSpaces(reply.substr(index, length)));
}

} // namespace

std::string FormDataStream(std::span<const std::uint8_t> replyBytes) {
    std::string stream;
    for (const std::uint8_t byte : replyBytes) {
        if (byte == 0x00 || byte >= 0x80) {
            continue;
        }
        const bool isEnd = byte == static_cast<std::uint8_t>(kCarriageReturn);
        // The limit covers the end mark too: a carriage return that comes after 255 kept
        // characters ends the loop without adding '#'.
        if (stream.size() < kMaxStreamLength) {
            stream.push_back(isEnd ? kStreamEnd : static_cast<char>(byte));
        }
        if (isEnd) {
            break;
        }
    }
    return stream;
}

std::optional<std::vector<std::string>> SplitStatusFields(std::string_view stream) {
    if (stream.empty() || stream.front() != '(') {
        return std::nullopt;
    }
    std::vector<std::string> fields;
    // '#' is a separator here so that the end mark does not stick to the flags. A stream cut short
    // gives fewer than eight fields, and "(" alone gives an empty list, not std::nullopt.
    for (const std::string_view field : splitFields(stream, kStatusFieldCount, " #")) {
        fields.emplace_back(field);
    }
    return fields;
}

bool IsStatusFlagSet(std::string_view flagsField, StatusFlag flag) {
    // The enum counts from 1: StandbyType is 5, so in "00001001" it looks at index 4 and finds
    // '1'.
    const auto index = static_cast<std::size_t>(flag) - 1;
    return index < flagsField.size() && flagsField[index] == '1';
}

std::optional<long double> ReadNumber(std::string_view text) {
    std::string cleaned(trimControlAndSpaces(text));
    // A group separator is therefore not understood: "1,234.5" becomes "1.234.5" and is refused.
    std::replace(cleaned.begin(), cleaned.end(), ',', '.');
    const std::size_t nul = cleaned.find('\0');
    if (nul != std::string::npos) {
        cleaned.resize(nul);
    }
    const std::string_view core = decimalCore(cleaned);
    if (core.empty()) {
        return std::nullopt;
    }
    long double value = 0;
    const auto [end, error] = std::from_chars(core.data(), core.data() + core.size(), value);
    // A well-formed number can still be out of range, such as "1e9999"; that is refused too.
    if (error != std::errc() || end != core.data() + core.size()) {
        return std::nullopt;
    }
    return value;
}

bool HasStatusReadings(std::string_view stream) {
    const auto fields = SplitStatusFields(stream);
    if (!fields || fields->size() != kStatusFieldCount) {
        return false;
    }
    // The readings the evaluation computes with: input, output and battery voltage.
    return std::all_of(kComputedReadings.begin(), kComputedReadings.end(),
                       [&](std::size_t index) { return ReadNumber((*fields)[index]).has_value(); });
}

bool IsStatusReply(std::string_view reply) {
    if (reply.empty() || reply.front() != '(') {
        return false;
    }
    if (reply.size() >= 46) {
        return true;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.data());
    return HasStatusReadings(FormDataStream(std::span(bytes, reply.size())));
}

std::optional<long double> ReadRatingReply(std::string_view received) {
    const std::string reply = withoutNuls(received);
    if (reply.size() < 21 || reply.front() != '#' || !hasCarriageReturn(reply)) {
        return std::nullopt;
    }
    const auto fields = splitFields(reply, 4, " \r");
    if (fields.size() < 4) {
        return std::nullopt;
    }
    std::optional<long double> batteryVoltage;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto number = ReadNumber(fields[i]);
        if (!number) {
            return std::nullopt;
        }
        if (i == 2) {
            batteryVoltage = number;
        }
    }
    return batteryVoltage;
}

std::optional<TUPSInformation> ReadInformationReply(std::string_view received) {
    const std::string reply = withoutNuls(received);
    if (reply.size() < 38 || reply.front() != '#' || !hasCarriageReturn(reply)) {
        return std::nullopt;
    }
    return TUPSInformation{
        .Manufacturer = fixedPositionText(reply, 3, 15),
        .Model = fixedPositionText(reply, 19, 10),
        .Version = fixedPositionText(reply, 30, 10),
    };
}

} // namespace zorvanta::monitoring
