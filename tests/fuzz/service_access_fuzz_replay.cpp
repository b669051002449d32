// Runs the service access fuzz target without libFuzzer: every input of its seed corpus, then a
// fixed seed's worth of those inputs with random damage and of random files made of the file's
// own names and characters, the same inputs on every run.

#include "ReplayInputs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using zorvanta::fuzz::Bytes;

constexpr std::size_t kMaxInputLength = 600;
constexpr int kInputCount = 40'000;

// Names, addresses and bytes the parser treats specially.
constexpr std::array<std::string_view, 26> kPieces{
    "host=",       "port=",     "ups=",
    "user=",       "password=", "127.0.0.1",
    "::1",         "127.1.2.3", "::ffff:127.0.0.1",
    "192.168.1.2", "3493",      "65536",
    "0",           "=",         "#",
    " ",           "\t",        "\r",
    "\n",          "\r\n",      "zorvanta",
    "\xC3\xA4",    "\xFF",      std::string_view("\0", 1),
    "-1",          "localhost"};

std::vector<Bytes> seedCorpus() {
    return zorvanta::fuzz::ReadCorpus(QStringLiteral(SERVICE_ACCESS_CORPUS));
}

zorvanta::fuzz::ReplayInputs replayInputs() {
    return zorvanta::fuzz::ReplayInputs(seedCorpus(), kPieces, kMaxInputLength, 20270101);
}

TEST(ServiceAccessFuzzReplay, TheSeedCorpusKeepsTheGuarantees) {
    const std::vector<Bytes> seeds = seedCorpus();
    ASSERT_FALSE(seeds.empty());
    for (const Bytes& input : seeds) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

TEST(ServiceAccessFuzzReplay, PseudoRandomInputsKeepTheGuarantees) {
    zorvanta::fuzz::ReplayInputs inputs = replayInputs();
    for (int i = 0; i < kInputCount; ++i) {
        const Bytes input = inputs.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
