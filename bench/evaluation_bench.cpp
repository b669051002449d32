// Cost of one evaluation of a status stream on the main thread: readings, battery charge,
// input voltage range, mode and the flag events, with the plain rules (thresholds of a 12 V
// battery, every event kind and transport chosen).

#include "Fakes.h"
#include "StatusEvaluation.h"

#include <QDate>
#include <QTime>
#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace zorvanta::monitoring;

const QDateTime kReadingTime(QDate(2026, 12, 15), QTime(10, 30, 5));

const std::string kMainsStream = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001#";
const std::string kPowerFailStream = "(000.0 000.0 228.0 018 50.0 12.1 25.0 10001001#";

EvaluationInput plainRules(const std::string& stream) {
    EvaluationInput input;
    input.Stream = StreamSnapshot{stream, kReadingTime, std::nullopt};
    input.MonitoringActive = true;
    input.Q1Supported = true;
    input.FullBatteryVoltageUD = 137;
    input.EmptyBatteryVoltageUD = 97;
    input.MinVoltageE = QStringLiteral("11.0");
    input.MinVoltageCB = true;
    input.PowerFailCB = true;
    input.AVRCB = true;
    input.BatteryLowCB = true;
    input.SMTPWarningsCB = true;
    input.LANWarningsCB = true;
    return input;
}

// Every poll but the first of a run: nothing has changed since the last reply, no event.
void Evaluate(benchmark::State& state, const std::string& stream) {
    const zorvanta::testing::FixedClock clock(kReadingTime);
    const QLocale locale = QLocale::c();
    const EvaluationInput input = plainRules(stream);
    EvaluationMemory memory;
    EvaluateStatus(input, memory, clock, locale);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EvaluateStatus(input, memory, clock, locale));
    }
}
BENCHMARK_CAPTURE(Evaluate, MainsSteady, kMainsStream);
BENCHMARK_CAPTURE(Evaluate, PowerFailSteady, kPowerFailStream);

// The first power-fail reply after mains: the outage starts, with its balloon, log line,
// policy call and notice.
void Evaluate_PowerFailStarts(benchmark::State& state) {
    const zorvanta::testing::FixedClock clock(kReadingTime);
    const QLocale locale = QLocale::c();
    const EvaluationInput input = plainRules(kPowerFailStream);
    for (auto _ : state) {
        EvaluationMemory memory;
        const EvaluationResult result = EvaluateStatus(input, memory, clock, locale);
        if (result.Actions.empty()) {
            state.SkipWithError("the outage raised no event");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(Evaluate_PowerFailStarts);

} // namespace
