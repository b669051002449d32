// zorvanta-upssim: a Megatec UPS on a pseudo-terminal and on the simulated HID bus.
// docs/simulator.md describes the options, the control commands and the bus protocol.

#include "Simulator.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace zorvanta::upssim;

// The defaults named here are plain text, not read from the code: 220.0, 3 and 50.0 repeat those
// of Rating, the three information texts repeat Identity, and 1.125 repeats the factor in
// parseArguments. Change both places together. The text ends with its own newline, so main writes
// it out as it is.
constexpr std::string_view kUsage = R"(Usage: zorvanta-upssim [OPTION]...
A Megatec UPS for trying and testing the monitor.

Transports (at least one of --pty and --hid-bus):
  --pty                    serve on a new pseudo-terminal; prints "PTY <slave path>"
  --hid-bus PATH           serve the simulated HID bus on a UNIX socket at PATH
  --control PATH           read control commands from a UNIX socket at PATH
                           (control commands are also read from stdin)

Answers:
  --protocol megatec|mustek|both   status query answered: Q1, QS or both (default both)
  --no-rating              echo F
  --no-info                echo I
  --reject NAME            echo the command NAME: Q1 QS F I T Tnn TL CT Q Snn SnnRmmmm C
                           (repeatable)
  --answer-after N         echo each status query for its first N-1 tries (default 1)
  --mode MODE              line mode at start: normal silent garbage half vanish stream

Rating reply (F):
  --rated-voltage V        default 220.0
  --rated-current A        default 3
  --rated-battery V        nominal battery voltage, default 12 (the battery reads 1.125 times it)
  --rated-frequency F      default 50.0

Battery model (the battery voltage and battery low follow the load and the time on battery):
  --battery-runtime S      seconds from full to battery low at 100 % load; turns the model on
  --peukert N              Peukert exponent, default 1.25
  --battery-sag V          volts the battery sags at 100 % load per 12 V, default 0.8
  --battery-span V         open-circuit fall from full to battery low per 12 V, default 1.1
  --recharge S             seconds from battery low to full on mains, default 28800
  --battery-speed F        the battery's time runs F times faster than the clock, default 1

Information reply (I), cut to 15, 10 and 10 characters:
  --manufacturer TEXT      default "UPSSIM POWER"
  --model TEXT             default "SIM-650"
  --firmware TEXT          default "VER 1.0"

HID bus:
  --hid-id N               the UPS's device id, default 1
  --vid HEX --pid HEX      default 0665 and 5161
  --product TEXT           default "UPSSIM USB UPS"; "-" for none
  --extra-device VID:PID[:PRODUCT]
                           another device that never answers (repeatable)
  --report-gap MS          pause between the input reports of a reply, default 35; 0 none

Other:
  --run COMMAND            run a control command at start, e.g. --run "set mains off"
                           (repeatable)
  --help                   show this text
  --version                show the version

Stops on SIGTERM, SIGINT, SIGHUP or the control command "quit", removing its socket files.
End of input on stdin only stops reading stdin.
)";

// Write end of the stop pipe. It is a global because a signal handler is given nothing but the
// signal number. It stays -1 until installStopSignals sets it.
int gStopWrite = -1;

// Runs in signal context, where only async-signal-safe calls such as write() are allowed: no
// stdio, allocation or locks here.
extern "C" void onStopSignal(int) {
    const char byte = 1;
    // The result is deliberately dropped. The pipe is non-blocking, so when it is full the write
    // fails instead of hanging the handler, and the bytes already in it still make the read end
    // readable.
    [[maybe_unused]] const ssize_t written = ::write(gStopWrite, &byte, 1);
}

// Flushes after every line because stdout is block-buffered when it is a pipe or a file; a caller
// waiting for "READY" would otherwise wait for a full buffer. Writes by length, since a
// string_view need not end in a null character.
void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The whole text must be the number: "12" is accepted, while "12x", " 12", "+12", an empty text
// and a number out of range are not. For "12x" the value has already been set to 12 when false is
// returned, so callers must go by the result and not by the value.
template <typename Number> bool readNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Splits VID:PID[:PRODUCT] at the first two colons only, so a product may itself contain colons:
// "0665:5161:A:B" gives the product "A:B". A missing first colon or an unreadable id gives
// std::nullopt, and the caller prints the message.
std::optional<HidDeviceInfo> readExtraDevice(std::string_view text, int id) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = text.find(':', first + 1);
    const auto vendorId = readHexId(text.substr(0, first));
    // Without a second colon, second is npos and the length is a huge number, which substr cuts at
    // the end of the text. For "0665:5161", first is 4, so the product id is everything from
    // position 5, "5161".
    const auto productId = readHexId(text.substr(first + 1, second - first - 1));
    if (!vendorId || !productId) {
        return std::nullopt;
    }
    return HidDeviceInfo{.id = id,
                         .vendorId = *vendorId,
                         .productId = *productId,
                         .product = second == std::string_view::npos
                                        ? std::string()
                                        : std::string(text.substr(second + 1))};
}

// The start commands are kept apart from the options because they need a simulator that is already
// started; main runs them after start().
struct ParsedArguments {
    SimulatorOptions options;
    std::vector<std::string> startCommands;
    bool help = false;
    bool version = false;
};

// Reads the command line; std::nullopt after printing why it is wrong.
std::optional<ParsedArguments> parseArguments(int argc, char** argv) {
    ParsedArguments parsed;
    SimulatorOptions& options = parsed.options;
    UpsConfig& ups = options.ups;
    // This and the locals below hold what can only be settled once all arguments are read, so that
    // the order of the options on the command line does not matter.
    std::optional<double> batteryNominal;
    BatteryModel battery;
    // Only --battery-runtime sets this. The other battery options are still checked, but without
    // it their values are never copied into the configuration.
    bool batteryModel = false;
    // The comparison also turns away "nan", which from_chars accepts as a double.
    const auto batteryNumber = [](std::string_view text, double& value) {
        return readNumber(text, value) && value > 0.0;
    };
    // Kept as text until the loop ends, because their ids count up from --hid-id, which may come
    // later on the command line.
    std::vector<std::string> extraDevices;

    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view name = arguments[i];
        std::optional<std::string_view> inlineValue;
        // Both "--name value" and "--name=value" are accepted. The split is at the first '=', so
        // "--product=A=B" gives "A=B", and "--model=" gives an empty value, not a missing one.
        if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
            inlineValue = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        bool missing = false;
        // Fetches the option's value and has a side effect: without an inline value it moves i on
        // to the next argument. Call it at most once per option. The next argument is taken
        // whatever it looks like, so "--control --pty" uses "--pty" as the path.
        const auto value = [&]() -> std::string_view {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 < arguments.size()) {
                return arguments[++i];
            }
            missing = true;
            return {};
        };
        bool valid = true;

        if (name == "--help") {
            parsed.help = true;
        } else if (name == "--version") {
            parsed.version = true;
        } else if (name == "--pty") {
            options.pty = true;
        } else if (name == "--hid-bus") {
            options.hidBusPath = value();
        } else if (name == "--control") {
            options.controlPath = value();
        } else if (name == "--protocol") {
            const std::string_view protocol = value();
            // A protocol is chosen by rejecting the other status query: "megatec" rejects QS,
            // "mustek" rejects Q1, and "both" rejects neither.
            valid = protocol == "megatec" || protocol == "mustek" || protocol == "both";
            if (protocol == "megatec") {
                ups.rejected.insert(CommandKind::StatusQS);
            } else if (protocol == "mustek") {
                ups.rejected.insert(CommandKind::StatusQ1);
            }
        } else if (name == "--no-rating") {
            ups.rejected.insert(CommandKind::Rating);
        } else if (name == "--no-info") {
            ups.rejected.insert(CommandKind::Information);
        } else if (name == "--reject") {
            const auto kind = commandKindFromName(value());
            valid = kind.has_value();
            if (kind) {
                ups.rejected.insert(*kind);
            }
        } else if (name == "--answer-after") {
            valid = readNumber(value(), ups.answerAfter) && ups.answerAfter >= 1;
        } else if (name == "--mode") {
            const auto mode = lineModeFromName(value());
            valid = mode.has_value();
            // The fallback only keeps value_or well defined; with an unknown mode, valid is false
            // and parsing ends below.
            options.mode = mode.value_or(LineMode::Normal);
        } else if (name == "--rated-voltage") {
            valid = readNumber(value(), ups.rating.voltage);
        } else if (name == "--rated-current") {
            valid = readNumber(value(), ups.rating.current);
        } else if (name == "--rated-battery") {
            double nominal = 0;
            valid = readNumber(value(), nominal);
            batteryNominal = nominal;
        } else if (name == "--battery-runtime") {
            batteryModel = true;
            valid = batteryNumber(value(), battery.fullLoadSeconds);
        } else if (name == "--peukert") {
            valid = batteryNumber(value(), battery.peukertExponent);
        } else if (name == "--battery-sag") {
            valid = readNumber(value(), battery.sagVolts) && battery.sagVolts >= 0.0;
        } else if (name == "--battery-span") {
            valid = batteryNumber(value(), battery.spanVolts);
        } else if (name == "--recharge") {
            valid = batteryNumber(value(), battery.rechargeSeconds);
        } else if (name == "--battery-speed") {
            valid = batteryNumber(value(), battery.speed);
        } else if (name == "--rated-frequency") {
            valid = readNumber(value(), ups.rating.frequency);
        } else if (name == "--manufacturer") {
            ups.identity.manufacturer = value();
        } else if (name == "--model") {
            ups.identity.model = value();
        } else if (name == "--firmware") {
            ups.identity.version = value();
        } else if (name == "--hid-id") {
            valid = readNumber(value(), options.upsDevice.id) && options.upsDevice.id >= 0;
        } else if (name == "--vid" || name == "--pid") {
            const auto id = readHexId(value());
            valid = id.has_value();
            (name == "--vid" ? options.upsDevice.vendorId : options.upsDevice.productId) =
                id.value_or(0);
        } else if (name == "--product") {
            const std::string_view product = value();
            // A lone "-" and an empty text both give an empty product.
            options.upsDevice.product = product == "-" ? std::string() : std::string(product);
        } else if (name == "--extra-device") {
            extraDevices.emplace_back(value());
        } else if (name == "--report-gap") {
            int milliseconds = 0;
            valid = readNumber(value(), milliseconds) && milliseconds >= 0;
            options.reportGap = std::chrono::milliseconds(milliseconds);
        } else if (name == "--run") {
            parsed.startCommands.emplace_back(value());
        } else {
            // Prints the argument as typed, with any "=value" part that was cut from name. No
            // value has been fetched on this path, so i still points to the option.
            std::fprintf(stderr, "zorvanta-upssim: unknown option %s (see --help)\n",
                         std::string(arguments[i]).c_str());
            return std::nullopt;
        }
        // Checked once here for all the branches. A missing value mostly fails its number or name
        // check as well, so missing is looked at first to give the more exact message.
        if (missing || !valid) {
            std::fprintf(stderr, "zorvanta-upssim: %s for %s (see --help)\n",
                         missing ? "missing value" : "invalid value", std::string(name).c_str());
            return std::nullopt;
        }
    }

    // The nominal voltage also sets the battery reading: 24 gives 24 * 1.125 = 27.0. Without the
    // option the header's defaults stay, and they keep the same ratio: 12 * 1.125 = 13.5.
    if (batteryNominal) {
        ups.rating.batteryVoltage = *batteryNominal;
        ups.readings.batteryVoltage = *batteryNominal * 1.125;
    }
    if (batteryModel) {
        ups.battery = battery;
    }
    // Extra devices are numbered in command-line order after the UPS: with --hid-id 1, two of them
    // get 2 and 3.
    int nextId = options.upsDevice.id + 1;
    for (const std::string& text : extraDevices) {
        const auto device = readExtraDevice(text, nextId++);
        if (!device) {
            std::fprintf(stderr, "zorvanta-upssim: invalid value for --extra-device: %s\n",
                         text.c_str());
            return std::nullopt;
        }
        options.extraDevices.push_back(*device);
    }
    // --help and --version need no transport. A wrong option still fails before this, even when
    // --help is given too.
    if (!parsed.help && !parsed.version && !options.pty && options.hidBusPath.empty()) {
        std::fprintf(stderr, "zorvanta-upssim: give --pty or --hid-bus PATH (see --help)\n");
        return std::nullopt;
    }
    return parsed;
}

// The signal handler only writes to a pipe that the poll loop watches.
bool installStopSignals(int stopPipe[2]) {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    // Must be set before the handlers are registered, since a signal may arrive right after
    // sigaction returns.
    gStopWrite = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    // A write to a peer that has closed its end then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// A caller may start the simulator with stdin (or stdout) closed: descriptors 0 to 2 are
// filled with /dev/null then, so that none of its sockets is taken for stdin or stdout.
void occupyStandardDescriptors() {
    // Goes upwards because open() returns the lowest free descriptor: once those below fd are
    // taken, the new one lands exactly on fd. F_GETFD fails only to show that a descriptor is
    // closed; it changes nothing.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            ::open("/dev/null", O_RDWR);
        }
    }
}

} // namespace

// Exit status: 2 for a wrong command line or a failed --run command, 1 when the pipe or the
// simulator cannot be set up, 0 otherwise.
int main(int argc, char** argv) {
    // Has to come before anything that opens a descriptor, the stop pipe included.
    occupyStandardDescriptors();
    const auto parsed = parseArguments(argc, argv);
    if (!parsed) {
        return 2;
    }
    if (parsed->help) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    if (parsed->version) {
        std::printf("zorvanta-upssim %s\n", ZORVANTA_VERSION);
        return 0;
    }
    // Set up before the simulator starts, so a stop signal during start or the --run commands
    // leaves its byte in the pipe for run() to find.
    int stopPipe[2] = {-1, -1};
    if (!installStopSignals(stopPipe)) {
        std::perror("zorvanta-upssim: pipe");
        return 1;
    }

    // Declared before the simulator so that it is destroyed after it: UpsModel keeps a reference
    // to its clock, not a copy.
    const SteadyUpsClock clock;
    Simulator simulator(parsed->options, clock, printLine);
    std::string error;
    if (!simulator.start(error)) {
        std::fprintf(stderr, "zorvanta-upssim: %s\n", error.c_str());
        return 1;
    }
    // Run in the order given and before "READY", so a caller that waits for that line finds their
    // effects in place. The first answer that does not begin with "OK" ends the program.
    for (const std::string& command : parsed->startCommands) {
        const std::string answer = simulator.control(command);
        if (!answer.starts_with("OK")) {
            std::fprintf(stderr, "zorvanta-upssim: --run \"%s\": %s\n", command.c_str(),
                         answer.c_str());
            return 2;
        }
    }
    printLine("READY");
    simulator.run(stopPipe[0]);
    return 0;
}
