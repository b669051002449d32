// Runs the reply formats fuzz target without libFuzzer: a fixed seed gives the same few hundred
// thousand inputs on every run, half random bytes and half real replies with random damage.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string_view>
#include <vector>

// Runs the target over generated inputs and, in a test of its own, over the undamaged replies that
// also serve as seeds. InputSource gives either bytes drawn one by one or a seed with one to eight
// damages, all from one engine, so each input depends on the draws before it. The target aborts
// the process at a broken guarantee, which is why the tests assert nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// Longer than the 255 characters a stream may hold, so inputs also reach the place where the
// stream is cut off.
constexpr std::size_t kMaxInputLength = 300;
constexpr int kInputCount = 200'000;

// Bytes the parsers treat specially, so damage hits their edges more often than chance would.
constexpr std::array<std::uint8_t, 16> kSpecialBytes{0x00, '\r', '\n', ' ', '#', '(',  ',',  '.',
                                                     '-',  '+',  'e',  '1', '0', '\t', 0x80, 0xFF};

Bytes toBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A reply as it arrives over HID: reports of report number 0 and seven characters, zero padded.
Bytes asHidReports(std::string_view reply) {
    Bytes reports;
    // The 47 characters of the status reply take 7 reports, 56 bytes in all: the last chunk has 5
    // characters and gets 2 zeros. "Q1\r" becomes 00 51 31 0D 00 00 00 00.
    for (std::size_t pos = 0; pos < reply.size(); pos += 7) {
        const std::string_view chunk = reply.substr(pos, 7);
        reports.push_back(0x00);
        reports.insert(reports.end(), chunk.begin(), chunk.end());
        reports.resize(reports.size() + 7 - chunk.size(), 0x00);
    }
    return reports;
}

std::vector<Bytes> realReplies() {
    constexpr std::string_view status = "(228.0 228.0 228.0 013 50.0 27.4 25.0 00001001\r";
    constexpr std::string_view rating = "#220.0 003 24.00 50.0\r";
    constexpr std::string_view information = "# MakerName       Model1234  V1.23     \r";
    // The HID forms start with a zero byte, so as raw replies they are refused, while the stream
    // drops the zeros and reads like the plain form. The 254 'x' stop one short of the stream's
    // limit: one inserted byte fills it and a second overruns it. That entry needs parentheses, as
    // braces would make a vector of two bytes.
    return {
        toBytes(status),
        asHidReports(status),
        toBytes("(230.1 229.9 230.0 045 49.9 13.6 30.5 10000000\r\n"),
        toBytes(rating),
        asHidReports(rating),
        toBytes("#220,0 003 12,00 50,0\r\n"),
        toBytes(information),
        asHidReports(information),
        toBytes("Q1\r"),
        toBytes("F\r"),
        toBytes(" -1,5e+3 "),
        Bytes(254, 'x'),
    };
}

class InputSource {
public:
    Bytes next() { return below(2) == 0 ? randomBytes() : damaged(seeds_[below(seeds_.size())]); }

private:
    std::size_t below(std::size_t bound) { return engine_() % bound; }

    // One draw per byte: its low bit chooses between a special byte and any byte.
    std::uint8_t randomByte() {
        const auto draw = engine_();
        // The index comes from the bits above the lowest. Taken from the whole draw it would
        // always be even here, and half the special bytes would never appear. Draw 8 gives index
        // 4, '#'; draw 0x4101 is odd and gives 0x41.
        return (draw & 1U) == 0 ? kSpecialBytes[(draw >> 1U) % kSpecialBytes.size()]
                                : static_cast<std::uint8_t>(draw >> 8U);
    }

    Bytes randomBytes() {
        // The added 1 makes lengths from 0 to 300 possible, the empty input included.
        Bytes bytes(below(kMaxInputLength + 1));
        for (std::uint8_t& byte : bytes) {
            byte = randomByte();
        }
        return bytes;
    }

    // An input can become empty on the way, by a cut at 0 or by erasing its last byte. pos is then
    // 0, and the damages other than insertion leave it empty.
    Bytes damaged(Bytes bytes) {
        const std::size_t damageCount = 1 + below(8);
        for (std::size_t i = 0; i < damageCount; ++i) {
            const std::size_t pos = below(bytes.size() + 1);
            switch (below(5)) {
            case 0:
                if (pos < bytes.size()) {
                    bytes[pos] = randomByte();
                }
                break;
            case 1:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos), randomByte());
                break;
            case 2:
                if (pos < bytes.size()) {
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pos));
                }
                break;
            case 3:
                bytes.resize(pos);
                break;
            default: {
                // The tail is copied out first, since a vector must not insert a range of its own
                // elements. With pos 0 the whole input doubles.
                const Bytes copy(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
                bytes.insert(bytes.end(), copy.begin(), copy.end());
                break;
            }
            }
        }
        // Done after the last damage, so the input may grow well past the limit in between.
        bytes.resize(std::min(bytes.size(), kMaxInputLength));
        return bytes;
    }

    std::mt19937 engine_{20240611};
    std::vector<Bytes> seeds_ = realReplies();
};

TEST(ReplyFormatsFuzzReplay, PseudoRandomInputsKeepTheGuarantees) {
    InputSource inputs;
    for (int i = 0; i < kInputCount; ++i) {
        const Bytes input = inputs.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

TEST(ReplyFormatsFuzzReplay, RealRepliesKeepTheGuarantees) {
    for (const Bytes& reply : realReplies()) {
        LLVMFuzzerTestOneInput(reply.data(), reply.size());
    }
}

} // namespace
