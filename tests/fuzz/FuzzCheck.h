#pragma once

// How the fuzz targets check their guarantees.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace zorvanta::fuzz {

// The checks of one fuzz target. A broken guarantee is reported under the target's name with
// the input that broke it and aborts, so that both libFuzzer and the replay test stop at the
// first failure.
class GuaranteeCheck {
public:
    explicit constexpr GuaranteeCheck(const char* target) : target_(target) {}

    // The input the target runs from now on; each run begins with it.
    void Begin(std::span<const std::uint8_t> input) { input_ = input; }
    std::span<const std::uint8_t> Input() const { return input_; }

    // `detail` says what the guarantee was checked for, such as a setting's name.
    void operator()(bool condition, const char* guarantee, std::string_view detail = {}) const {
        if (condition) {
            return;
        }
        std::fprintf(stderr, "%s: broken guarantee: %s", target_, guarantee);
        if (!detail.empty()) {
            std::fprintf(stderr, " %.*s", static_cast<int>(detail.size()), detail.data());
        }
        std::fprintf(stderr, "\ninput (%zu bytes):", input_.size());
        for (const std::uint8_t byte : input_) {
            std::fprintf(stderr, " %02X", static_cast<unsigned>(byte));
        }
        std::fprintf(stderr, "\n");
        std::abort();
    }

private:
    const char* target_;
    std::span<const std::uint8_t> input_;
};

} // namespace zorvanta::fuzz
