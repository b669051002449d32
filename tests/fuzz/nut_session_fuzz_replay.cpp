// Runs the NUT session fuzz target without libFuzzer: every input of its seed corpus, then a
// fixed seed's worth of those inputs with random damage and of random streams made of the
// protocol's own words, the same inputs on every run.

#include "ReplayInputs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>

// Puts two sets of inputs through the target: the files of the corpus directory as they stand,
// then kInputCount inputs made by InputSource. That class flips between a run of protocol words
// and a corpus input with one to eight damages, drawing all its choices from one engine. The tests
// ignore the target's return value, so a broken guarantee has to show itself inside the target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using zorvanta::fuzz::Bytes;

// Damaged inputs are cut to exactly this length. A run of words stops growing once it gets here,
// so its last word may carry it over by up to 12 bytes: 699 bytes plus "input.voltage" make 712.
constexpr std::size_t kMaxInputLength = 700;
constexpr int kInputCount = 6000;

// Words and bytes the line handling and the session treat specially.
constexpr std::array<std::string_view, 30> kPieces{
    "GET ",     "LIST ",    "VAR ",       "TYPE ",      "DESC ",     "CMDDESC ",  "ENUM ",
    "RANGE ",   "UPS",      "zorvanta ",  "ups.status", "USERNAME ", "PASSWORD ", "LOGIN ",
    "LOGOUT",   "PRIMARY ", "NUMLOGINS ", "UPSDESC ",   "\"",        "\\",        " ",
    "\t",       "\r",       "\n",         "\r\n",       "monuser",   "pass word", "input.voltage",
    "\xC3\xA4", "\xFF"};

std::vector<Bytes> seedCorpus() {
    return zorvanta::fuzz::ReadCorpus(QStringLiteral(NUT_SESSION_CORPUS));
}

zorvanta::fuzz::ReplayInputs replayInputs() {
    return zorvanta::fuzz::ReplayInputs(seedCorpus(), kPieces, kMaxInputLength, 20261215);
}

TEST(NutSessionFuzzReplay, SeedCorpusKeepsTheGuarantees) {
    const std::vector<Bytes> corpus = seedCorpus();
    // Without this an empty or missing corpus directory would pass with nothing run.
    ASSERT_FALSE(corpus.empty());
    for (const Bytes& input : corpus) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

TEST(NutSessionFuzzReplay, PseudoRandomInputsKeepTheGuarantees) {
    zorvanta::fuzz::ReplayInputs inputs = replayInputs();
    for (int i = 0; i < kInputCount; ++i) {
        const Bytes input = inputs.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
