// Cost of reading the UPS replies: what one poll spends turning the reply bytes into the data
// stream, and what reading the fields of a whole stream costs.

#include "Replies.h"
#include "ReplyFormats.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zorvanta::monitoring;
using zorvanta::testing::kStatusReply;

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// The status reply as it arrives over USB HID: six reports of a report number (0) and eight
// data bytes, the last one zero padded.
std::vector<std::uint8_t> hidReports(std::string_view reply) {
    std::vector<std::uint8_t> reports;
    for (std::size_t at = 0; at < reply.size(); at += 8) {
        reports.push_back(0);
        std::string group(reply.substr(at, 8));
        group.resize(8, '\0');
        reports.insert(reports.end(), group.begin(), group.end());
    }
    return reports;
}

void FormDataStream_SerialReply(benchmark::State& state) {
    const std::vector<std::uint8_t> reply = bytesOf(kStatusReply); // 47 bytes
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormDataStream(reply));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(FormDataStream_SerialReply);

void FormDataStream_HidReports(benchmark::State& state) {
    const std::vector<std::uint8_t> reports = hidReports(kStatusReply); // 6 x 9 bytes
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormDataStream(reports));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reports.size()));
}
BENCHMARK(FormDataStream_HidReports);

// Splitting a stream and reading the numbers of fields 1 to 7, as the evaluation does.
void SplitStatusFields_ReadNumbers(benchmark::State& state) {
    const std::string stream = FormDataStream(bytesOf(kStatusReply));
    if (SplitStatusFields(stream).value_or(std::vector<std::string>{}).size() !=
        kStatusFieldCount) {
        state.SkipWithError("not split into eight fields");
        return;
    }
    for (auto _ : state) {
        const auto fields = SplitStatusFields(stream);
        for (std::size_t field = 0; field + 1 < fields->size(); ++field) {
            benchmark::DoNotOptimize(ReadNumber((*fields)[field]));
        }
        benchmark::DoNotOptimize(IsStatusFlagSet(fields->back(), StatusFlag::UtilityFail));
    }
}
BENCHMARK(SplitStatusFields_ReadNumbers);

void ReadRatingReply_FourNumbers(benchmark::State& state) {
    const std::string reply = "#220.0 003 12.00 50.0\r";
    if (!ReadRatingReply(reply)) {
        state.SkipWithError("not read as a rating reply");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadRatingReply(reply));
    }
}
BENCHMARK(ReadRatingReply_FourNumbers);

void ReadInformationReply_FixedPositions(benchmark::State& state) {
    // '#', a space, then manufacturer, model and version padded to 15, 10 and 10 characters,
    // each followed by a space.
    const std::string reply = "# UPSSIM POWER    SIM-650    V1.0       \r";
    if (!ReadInformationReply(reply)) {
        state.SkipWithError("not read as an information reply");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadInformationReply(reply));
    }
}
BENCHMARK(ReadInformationReply_FixedPositions);

} // namespace
