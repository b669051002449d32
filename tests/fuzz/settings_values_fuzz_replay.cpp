// Runs the settings values fuzz target without libFuzzer: every input of its seed corpus, then
// a fixed seed's worth of random inputs and of those inputs with random damage, the same inputs
// on every run.

#include "ReplayInputs.h"
#include "SettingsTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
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

// Texts that a settings file must quote or escape.
constexpr std::array<std::string_view, 12> kTexts{
    " leading space", "trailing space ",      "comma,inside", "\"quoted\"",
    "back\\slash",    "semi;colon",           "#hash",        "=equals",
    "@ByteArray(x)",  "\xC3\xA4\xE2\x82\xAC", "tab\tinside",  "new\nline"};

// What random inputs are made of and damaged with: those texts and the file's special bytes
// one by one (a NUL among them, hence the lengths).
constexpr std::array<std::string_view, 24> kPieces{kTexts[0],
                                                   kTexts[1],
                                                   kTexts[2],
                                                   kTexts[3],
                                                   kTexts[4],
                                                   kTexts[5],
                                                   kTexts[6],
                                                   kTexts[7],
                                                   kTexts[8],
                                                   kTexts[9],
                                                   kTexts[10],
                                                   kTexts[11],
                                                   std::string_view("\0", 1),
                                                   "\x01",
                                                   "\x03",
                                                   "\x07",
                                                   "\xFF",
                                                   "\n",
                                                   "\r",
                                                   "\"",
                                                   "\\",
                                                   "=",
                                                   "%",
                                                   "\xC3\xA4"};

// Both links up and a value the user changed for every row, each text one that a settings file
// must quote or escape. Made from the table as it is, so that it still gives every row its value
// when rows are added.
Bytes everyTextWithSpecialCharacters() {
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

TEST(SettingsValuesFuzzReplay, TheSeedCorpusKeepsTheGuarantees) {
    std::vector<Bytes> seeds = seedCorpus();
    ASSERT_FALSE(seeds.empty());
    seeds.push_back(everyTextWithSpecialCharacters());
    for (const Bytes& input : seeds) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

TEST(SettingsValuesFuzzReplay, PseudoRandomInputsKeepTheGuarantees) {
    zorvanta::fuzz::ReplayInputs inputs(seedCorpus(), kPieces, kMaxInputLength, 20270102);
    for (int i = 0; i < kInputCount; ++i) {
        const Bytes input = inputs.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
