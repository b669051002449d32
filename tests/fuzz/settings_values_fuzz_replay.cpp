// Runs the settings values fuzz target without libFuzzer: every input of its seed corpus, then
// a fixed seed's worth of random inputs and of those inputs with random damage, the same inputs
// on every run.

#include "ReplayInputs.h"
#include "SettingsTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using zorvanta::fuzz::Bytes;

constexpr std::size_t kMaxInputLength = 1200;
constexpr int kInputCount = 1500;

std::vector<Bytes> seedCorpus() {
    return zorvanta::fuzz::ReadCorpus(QStringLiteral(SETTINGS_VALUES_CORPUS));
}

// Both links up and a value the user changed for every row, each text one that a settings file
// must quote or escape. Made from the table as it is, so that it still gives every row its value
// when rows are added.
Bytes everyTextWithSpecialCharacters() {
    static constexpr std::array<std::string_view, 12> kTexts{
        " leading space", "trailing space ",      "comma,inside", "\"quoted\"",
        "back\\slash",    "semi;colon",           "#hash",        "=equals",
        "@ByteArray(x)",  "\xC3\xA4\xE2\x82\xAC", "tab\tinside",  "new\nline"};
    constexpr std::uint8_t kBothLinksUp = 0x03;
    constexpr std::uint8_t kChangedValue = 0x07; // present, changed by the user, a box ticked
    Bytes input{kBothLinksUp};
    std::size_t textCount = 0;
    for (const zorvanta::settings::SettingRow& row : zorvanta::settings::SettingsTable()) {
        input.push_back(kChangedValue);
        switch (row.type) {
        case zorvanta::settings::SettingType::Integer:
        case zorvanta::settings::SettingType::ActionCode:
            input.insert(input.end(), {0, 0, 0, 1}); // one above the row's minimum
            break;
        case zorvanta::settings::SettingType::Boolean:
            break;
        case zorvanta::settings::SettingType::Text:
        case zorvanta::settings::SettingType::Password:
        case zorvanta::settings::SettingType::ProgramPath: {
            const std::string_view text = kTexts[textCount++ % kTexts.size()];
            input.push_back(static_cast<std::uint8_t>(text.size()));
            input.insert(input.end(), text.begin(), text.end());
            break;
        }
        }
    }
    return input;
}

// Mostly bytes that select a value for every row: the settings file's special characters.
class InputSource {
public:
    explicit InputSource(std::vector<Bytes> seeds) : seeds_(std::move(seeds)) {}

    Bytes next() { return below(2) == 0 ? randomBytes() : damaged(seeds_[below(seeds_.size())]); }

private:
    static constexpr std::uint8_t kSpecialBytes[] = {
        0x00, 0x01, 0x03, 0x07, 0xFF, '\n', '\r', '"',  '\\', ',',  '=',  ';',
        '#',  '[',  ']',  ' ',  '%',  '@',  'x',  0xC3, 0xA4, 0x80, '\t', 0x7F};

    std::size_t below(std::size_t bound) { return engine_() % bound; }

    std::uint8_t randomByte() {
        const auto draw = engine_();
        return (draw & 1U) == 0 ? kSpecialBytes[(draw >> 1U) % std::size(kSpecialBytes)]
                                : static_cast<std::uint8_t>(draw >> 8U);
    }

    Bytes randomBytes() {
        Bytes bytes(below(kMaxInputLength + 1));
        for (std::uint8_t& byte : bytes) {
            byte = randomByte();
        }
        return bytes;
    }

    Bytes damaged(Bytes bytes) {
        const std::size_t damageCount = 1 + below(8);
        for (std::size_t i = 0; i < damageCount; ++i) {
            const std::size_t pos = below(bytes.size() + 1);
            if (below(3) == 0) {
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos), randomByte());
            } else if (pos < bytes.size()) {
                bytes[pos] = randomByte();
            }
        }
        bytes.resize(std::min(bytes.size(), kMaxInputLength));
        return bytes;
    }

    std::mt19937 engine_{20270102};
    std::vector<Bytes> seeds_;
};

TEST(SettingsValuesFuzzReplay, TheSeedCorpusKeepsTheGuarantees) {
    std::vector<Bytes> seeds = seedCorpus();
    ASSERT_FALSE(seeds.empty());
    seeds.push_back(everyTextWithSpecialCharacters());
    for (const Bytes& input : seeds) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

TEST(SettingsValuesFuzzReplay, PseudoRandomInputsKeepTheGuarantees) {
    InputSource inputs(seedCorpus());
    for (int i = 0; i < kInputCount; ++i) {
        const Bytes input = inputs.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
