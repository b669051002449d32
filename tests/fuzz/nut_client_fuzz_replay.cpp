// Runs the NUT client fuzz target without libFuzzer: every input of its seed corpus, then a
// fixed seed's worth of those inputs with random damage and of random server replies made of
// the protocol's own words, the same inputs on every run.

#include "ReplayInputs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>

// Defined in nut_client_fuzz.cpp. The session target defines the same symbol, so one program can
// link only one of the two. A broken guarantee aborts inside the call, hence the tests ignore the
// result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using zorvanta::fuzz::Bytes;

// Counts the scene byte, so 699 bytes at the limit are left for the server's script. Damaged seeds
// are cut to it; inputs made of words stop growing once they reach it.
constexpr std::size_t kMaxInputLength = 700;
constexpr int kInputCount = 4000;

// Words and bytes the reply handling treats specially.
constexpr std::array<std::string_view, 28> kPieces{"OK",
                                                   "ERR ",
                                                   "BEGIN LIST VAR ups\n",
                                                   "END LIST VAR ups\n",
                                                   "VAR ups ",
                                                   "ups.status",
                                                   "battery.charge",
                                                   "input.voltage",
                                                   "\"OL\"",
                                                   "\"1e39\"",
                                                   "\"1e400\"",
                                                   "\"230.0\"",
                                                   "FEATURE-NOT-CONFIGURED",
                                                   "ACCESS-DENIED",
                                                   "DATA-STALE",
                                                   "\"",
                                                   "\\",
                                                   " ",
                                                   "\t",
                                                   "\r",
                                                   "\n",
                                                   "\r\n",
                                                   std::string_view("\0", 1),
                                                   "OK STARTTLS\n",
                                                   "VAR other ",
                                                   "\xC3\xA4",
                                                   "\xFF",
                                                   "BEGIN LIST VAR other\n"};

std::vector<Bytes> seedCorpus() {
    return zorvanta::fuzz::ReadCorpus(QStringLiteral(NUT_CLIENT_CORPUS));
}

// The generator keeps a view of kPieces, which is static and so outlives it. Changing the seed
// number, the words or the corpus files changes the inputs replayed.
zorvanta::fuzz::ReplayInputs replayInputs() {
    return zorvanta::fuzz::ReplayInputs(seedCorpus(), kPieces, kMaxInputLength, 20270101);
}

TEST(NutClientFuzzReplay, SeedCorpusKeepsTheGuarantees) {
    const std::vector<Bytes> corpus = seedCorpus();
    // A missing folder reads as an empty corpus, and the loop below would then pass without
    // running anything.
    ASSERT_FALSE(corpus.empty());
    for (const Bytes& input : corpus) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

TEST(NutClientFuzzReplay, PseudoRandomInputsKeepTheGuarantees) {
    // One generator serves the whole loop; made anew in each pass, it would yield its first input
    // every time.
    zorvanta::fuzz::ReplayInputs inputs = replayInputs();
    for (int i = 0; i < kInputCount; ++i) {
        // Must live through the call, as the target keeps a view of it for the failure report. A
        // first byte of 0x2C, for instance, runs the whole connection start with a certificate
        // given and TLS required, the replies first cut into pieces of 38 bytes.
        const Bytes input = inputs.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
