// Runs the power-fail sequence fuzz target without libFuzzer: a fixed seed gives the same
// sequences of events on every run. Each input is a run of steps; most are random bytes, some
// are biased toward an outage with a low battery and logind's replies, where the sequence goes
// deepest.

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr int kSequenceCount = 50'000;
constexpr std::size_t kMaxSteps = 80;

std::vector<std::uint8_t> randomInput(std::mt19937& random, bool biased) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> steps(1, kMaxSteps);
    std::vector<std::uint8_t> input;
    for (int i = 0; i < 7; ++i) {
        input.push_back(static_cast<std::uint8_t>(byte(random)));
    }
    const std::size_t count = steps(random);
    for (std::size_t step = 0; step < count; ++step) {
        std::uint8_t what = static_cast<std::uint8_t>(byte(random));
        if (biased && step < 3) {
            what = 0; // replies first: an outage with a low battery
        }
        input.push_back(what);
        input.push_back(static_cast<std::uint8_t>(biased && step < 3 ? 0x0E : byte(random)));
        input.push_back(static_cast<std::uint8_t>(byte(random)));
    }
    return input;
}

TEST(PowerSequenceFuzzReplay, EveryRuleHoldsAfterEveryStep) {
    std::mt19937 random(20270101);
    for (int run = 0; run < kSequenceCount; ++run) {
        const std::vector<std::uint8_t> input = randomInput(random, run % 2 == 0);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
