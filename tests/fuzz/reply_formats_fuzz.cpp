// Feeds arbitrary bytes through the reply parsers and checks what they guarantee for any input.

#include "FuzzCheck.h"
#include "ReplyFormats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zorvanta::monitoring;

// Shared by all the functions below, which read the raw bytes of the current input back from it.
// Begin() must therefore run before any of them.
zorvanta::fuzz::GuaranteeCheck check("reply formats fuzz");

// The cast keeps bytes of 0x80 and more from turning negative where char is signed, which would
// make them count as control characters.
bool isControlOrSpace(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// A flag missing from this list is not checked in checkFields().
constexpr StatusFlag kAllFlags[] = {
    StatusFlag::UtilityFail,    StatusFlag::BatteryLow,  StatusFlag::AvrActive,
    StatusFlag::UpsFailed,      StatusFlag::StandbyType, StatusFlag::TestInProgress,
    StatusFlag::ShutdownActive, StatusFlag::BeeperOn,
};

// A number read from any text is finite, and ',' reads exactly like '.'.
void checkNumber(std::string_view text) {
    const std::optional<long double> number = ReadNumber(text);
    if (number) {
        check(std::isfinite(*number), "a number read is finite");
        check(std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }),
              "a number read has a digit");
    }
    std::string withPoints(text);
    std::replace(withPoints.begin(), withPoints.end(), ',', '.');
    // Compares the optionals, so "1,5" and "1.5" must give the same number, and text that is no
    // number must be refused in both spellings.
    check(ReadNumber(withPoints) == number, "',' reads like '.'");
}

void checkStream(std::string_view stream) {
    check(stream.size() <= kMaxStreamLength, "the stream has at most 255 characters");
    for (const char c : stream) {
        const auto code = static_cast<unsigned char>(c);
        check(code != 0x00 && code < 0x80, "the stream has no NUL and no byte of 0x80 or more");
        check(c != kCarriageReturn, "the stream has no CR");
    }

    // The stream is the kept bytes in order, the first CR shown as '#' and ending it.
    std::size_t streamPos = 0;
    // Walks the raw input and the stream side by side. The bytes 41 00 0D 42 must give "A#": the
    // NUL is skipped, the CR becomes '#', and the 42 after it is not looked at.
    for (const std::uint8_t byte : check.Input()) {
        if (byte == 0x00 || byte >= 0x80) {
            continue;
        }
        // A kept byte with no room left is legal only at the full length, so a CR that comes after
        // 255 kept bytes leaves no '#'.
        if (streamPos == stream.size()) {
            check(streamPos == kMaxStreamLength, "the stream stops early only at the first CR");
            break;
        }
        if (byte == static_cast<std::uint8_t>(kCarriageReturn)) {
            check(stream[streamPos] == kStreamEnd, "the first CR becomes '#'");
            ++streamPos;
            break;
        }
        check(stream[streamPos] == static_cast<char>(byte), "kept bytes keep their order");
        ++streamPos;
    }
    check(streamPos == stream.size(), "the stream holds nothing but the kept bytes");
}

void checkFields(std::string_view stream) {
    const auto fields = SplitStatusFields(stream);
    check(fields.has_value() == (!stream.empty() && stream.front() == '('),
          "a stream splits exactly when it starts with '('");
    if (!fields) {
        return;
    }
    check(fields->size() <= kStatusFieldCount, "at most eight fields");

    // Each field starts right after the separator that ended the field before it.
    std::size_t start = 1;
    for (const std::string& field : *fields) {
        check(!field.empty(), "a field is never empty");
        check(stream.substr(start, field.size()) == field, "fields follow each other");
        // The search starts at the second character because a field may begin with a separator: in
        // "(1  2" the second field is " 2", with the extra space as its first character.
        check(field.find_first_of(" #", 1) == std::string::npos,
              "a separator only ever starts a field");
        // Steps over the field and its separator: in "(230.0 231" the first field starts at 1 and
        // has 5 characters, so the next starts at 7.
        start += field.size() + 1;
        checkNumber(field);
    }
    if (fields->size() < kStatusFieldCount) {
        // A last field that runs to the end of the stream leaves start one past it: "(1" has size
        // 2 and ends with start at 3.
        check(start >= stream.size(), "fewer than eight fields only when the stream has ended");
    }

    const std::string_view flagsField =
        fields->size() == kStatusFieldCount ? std::string_view(fields->back()) : "";
    for (const StatusFlag flag : kAllFlags) {
        if (IsStatusFlagSet(flagsField, flag)) {
            // The enumerator's value is used as a position counted from 1, so the field must be at
            // least that long.
            check(flagsField.size() >= static_cast<std::size_t>(flag),
                  "a set flag lies inside the field");
        }
    }
}

void checkRawReply(std::string_view received) {
    // Must hold both ways. Below 46 characters, a reply counts only if the readings can be found
    // in the stream formed from it.
    check(IsStatusReply(received) ==
              (!received.empty() && received.front() == '(' &&
               (received.size() >= 46 || HasStatusReadings(FormDataStream(check.Input())))),
          "a status reply starts with '(' and has 46 characters or the status readings");

    // The rating and information replies are read without their NULs (the HID padding).
    std::string withoutNuls(received);
    std::erase(withoutNuls, '\0');
    // A view into withoutNuls, which must stay alive and unchanged while the replies are read.
    const std::string_view reply = withoutNuls;
    const bool startsLikeRating =
        !reply.empty() && reply.front() == '#' && reply.find(kCarriageReturn) != reply.npos;

    const std::optional<long double> batteryVoltage = ReadRatingReply(reply);
    // Checked in one direction only: a reply of the right shape may still hold no readable
    // voltage. The information reply below must be accepted exactly when its shape is right.
    if (batteryVoltage) {
        check(reply.size() >= 21 && startsLikeRating, "a rating reply has 21 characters, '#', CR");
        check(std::isfinite(*batteryVoltage), "the battery voltage is finite");
    }

    const std::optional<TUPSInformation> information = ReadInformationReply(reply);
    check(information.has_value() == (reply.size() >= 38 && startsLikeRating),
          "an information reply has 38 characters, '#' and a CR");
    if (information) {
        const auto checkText = [](const std::string& text, std::size_t maxLength) {
            check(text.size() <= maxLength, "an information text fits its width");
            check(text.empty() || !isControlOrSpace(text.back()),
                  "an information text ends in a printable character");
        };
        checkText(information->Manufacturer, 15);
        checkText(information->Model, 10);
        checkText(information->Version, 10);
    }

    // Reads the raw bytes, NULs included, which the fields of the stream can't contain.
    checkNumber(received);
}

} // namespace

// The same bytes are tested twice: filtered into a stream and split into fields, then unfiltered
// as a raw reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check.Begin(std::span<const std::uint8_t>(data, size));

    const std::string stream = FormDataStream(check.Input());
    checkStream(stream);
    checkFields(stream);

    const std::string reply(check.Input().begin(), check.Input().end());
    checkRawReply(reply);
    return 0;
}
