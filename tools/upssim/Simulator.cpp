/*
 * Puts one simulated UPS on a pseudo-terminal and a simulated HID bus, and lets control commands
 * change its readings, faults and devices while it runs. run() polls the descriptors, and bytes
 * from either transport are assembled into commands that go through respond(), which asks the
 * model and then lets the line mode shape the reply. On the pty the reply is written at once; on
 * HID it is cut into reports that wait in hidOutgoing_ until runTimers() sends them. Timed work
 * has no thread: pollTimeoutMs() wakes the loop when the next piece is due. start() comes before
 * run(), since it opens the transports.
 */
#include "Simulator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <poll.h>
#include <unistd.h>

namespace zorvanta::upssim {

namespace {

using std::chrono::milliseconds;

// Runs of blanks make no empty words, so a blank line gives an empty list. The words are views
// into the line: they stay valid only as long as it does, and hidCommand() relies on them lying in
// one piece of memory.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < line.size()) {
        if (line[start] == ' ' || line[start] == '\t') {
            ++start;
            continue;
        }
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        words.push_back(line.substr(start, end - start));
        start = end;
    }
    return words;
}

bool isBlank(std::string_view line) {
    return splitWords(line).empty();
}

// The whole word has to be a number: from_chars stops at the first character it can't use, so
// "230V" is caught by comparing the end. It also reads "inf" and "nan", which the last test
// refuses. No range is checked here.
std::optional<double> readDouble(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// As with readDouble(), trailing characters make the word invalid, and so does a value too large
// for an int. Limits are up to the caller.
std::optional<int> readInt(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> readOnOff(std::string_view text) {
    if (text == "on") {
        return true;
    }
    if (text == "off") {
        return false;
    }
    return std::nullopt;
}

// The shortest text that reads back as the same value, so 230.0 shows as "230" and 27.3 as "27.3".
std::string numberText(double value) {
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("?");
}

std::string_view onOff(bool on) {
    return on ? "on" : "off";
}

// setValue() and statusText() both walk this table, so a name shown in the status is the name
// `set` takes, and a new entry appears in both. The order here is the order in the status line.
constexpr std::array<std::pair<std::string_view, double Readings::*>, 7> kNumberSettings{{
    {"input", &Readings::inputVoltage},
    {"outage-input", &Readings::outageInputVoltage},
    {"fault-voltage", &Readings::faultVoltage},
    {"output", &Readings::outputVoltage},
    {"frequency", &Readings::frequency},
    {"battery", &Readings::batteryVoltage},
    {"temperature", &Readings::temperature},
}};

constexpr std::array<std::pair<std::string_view, bool Readings::*>, 4> kFlagSettings{{
    {"avr", &Readings::avrActive},
    {"battery-low", &Readings::batteryLow},
    {"failed", &Readings::upsFailed},
    {"beeper", &Readings::beeperOn},
}};

// The load has a field of three digits in the status reply; 1000 would widen it and shift the
// fields behind it. Overload above 100 can still be set.
constexpr int kMaxLoadPercent = 999;
// The time a byte takes on a 2400-baud line (10 bits with start and stop bit).
constexpr std::chrono::microseconds kLineTimePerByte{4167};
// Stream mode never sends faster than this, even with no report gap.
constexpr milliseconds kMinStreamGap{1};

} // namespace

// options_ is initialised first and the other members read from it, because the parameter has been
// moved from by then; this depends on the order of declaration in the class. The clock is kept by
// reference and has to outlive the simulator. The UPS goes into devices_ first, ahead of the extra
// devices.
Simulator::Simulator(SimulatorOptions options, const UpsClock& clock, Printer print)
    : options_(std::move(options)), clock_(clock), print_(std::move(print)),
      model_(options_.ups, clock), mode_(options_.mode) {
    devices_.push_back({.info = options_.upsDevice, .pluggedIn = true});
    for (const HidDeviceInfo& extra : options_.extraDevices) {
        devices_.push_back({.info = extra, .pluggedIn = true});
    }
}

// Each transport is announced once it is open, so whoever reads the printed lines can connect as
// soon as the line appears. The pty path is known only after opening.
bool Simulator::start(std::string& error) {
    if (!options_.controlPath.empty()) {
        controlListener_.emplace();
        if (!controlListener_->listen(options_.controlPath, error)) {
            return false;
        }
        print_("CONTROL " + options_.controlPath);
    }
    if (!options_.hidBusPath.empty()) {
        hidListener_.emplace();
        if (!hidListener_->listen(options_.hidBusPath, error)) {
            return false;
        }
        print_("HIDBUS " + options_.hidBusPath);
    }
    if (options_.pty) {
        if (!pty_.open(error)) {
            return false;
        }
        print_("PTY " + pty_.slavePath());
    }
    // Sets the stream schedule to begin now, for the case where the options already ask for stream
    // mode.
    setMode(mode_);
    return true;
}

// The poll list is built anew each round, since clients, the pty and stdin come and go. fds and
// handlers grow together through watch(), so index i in one belongs to index i in the other.
void Simulator::run(int stopFd) {
    while (!quit_) {
        std::vector<pollfd> fds;
        std::vector<std::function<void(short)>> handlers;
        const auto watch = [&](int fd, bool wantsToWrite, std::function<void(short)> handler) {
            // Writability is asked for only while output is waiting. A socket with room in its
            // buffer is writable nearly all the time, and poll() would return at once in every
            // round.
            const short writeEvent = wantsToWrite ? POLLOUT : 0;
            fds.push_back(
                {.fd = fd, .events = static_cast<short>(POLLIN | writeEvent), .revents = 0});
            handlers.push_back(std::move(handler));
        };

        watch(stopFd, false, [this](short) { quit_ = true; });
        if (stdinOpen_) {
            watch(STDIN_FILENO, false, [this](short) { readStdin(); });
        }
        if (controlListener_) {
            watch(controlListener_->fd(), false, [this](short) { acceptControlClient(); });
        }
        // The handler keeps the index and not a reference, because accepting a client earlier in
        // the same round may move the vector's elements. A client accepted in this round gets its
        // handler in the next one.
        for (std::size_t i = 0; i < controlClients_.size(); ++i) {
            watch(controlClients_[i].channel.fd(), controlClients_[i].channel.hasPendingOutput(),
                  [this, i](short events) { serveControlClient(controlClients_[i], events); });
        }
        // Once the pty is due to close, it is no longer read: commands arriving in that time get
        // no answer.
        if (pty_.isOpen() && !ptyClosesAt_) {
            watch(pty_.masterFd(), false, [this](short) { readPty(); });
        }
        if (hidListener_) {
            watch(hidListener_->fd(), false, [this](short) { acceptHidClient(); });
        }
        for (std::size_t i = 0; i < hidClients_.size(); ++i) {
            watch(hidClients_[i].channel.fd(), hidClients_[i].channel.hasPendingOutput(),
                  [this, i](short events) { serveHidClient(hidClients_[i], events); });
        }

        // After an interrupting signal the revents are still zero, so no handler runs and the
        // round goes on to the timers. Any other error ends the loop.
        if (::poll(fds.data(), fds.size(), pollTimeoutMs()) < 0 && errno != EINTR) {
            return;
        }
        for (std::size_t i = 0; i < fds.size() && !quit_; ++i) {
            if (fds[i].revents != 0) {
                handlers[i](fds[i].revents);
            }
        }
        // Closed clients are removed only after the handlers have run; removing one earlier would
        // shift the indices that the remaining handlers hold.
        std::erase_if(controlClients_, [](const ControlClient& client) { return client.closed; });
        dropClosedHidClients();
        runTimers();
    }
}

// A known verb with the wrong number of words falls through to the unknown command error, except
// for `hid`, which checks its own arguments. The caller delivers the answer: the printer for
// stdin, the client's channel for the socket.
std::string Simulator::control(std::string_view line) {
    const std::vector<std::string_view> words = splitWords(line);
    if (words.empty()) {
        return "ERR empty command";
    }
    const std::string_view verb = words[0];
    if (verb == "set" && words.size() == 3) {
        return setValue(words[1], words[2]);
    }
    if (verb == "mode" && words.size() == 2) {
        const auto mode = lineModeFromName(words[1]);
        if (!mode) {
            return "ERR unknown mode: " + std::string(words[1]);
        }
        setMode(*mode);
        return "OK";
    }
    if ((verb == "reject" || verb == "accept") && words.size() == 2) {
        const auto kind = commandKindFromName(words[1]);
        if (!kind) {
            return "ERR unknown command name: " + std::string(words[1]);
        }
        model_.setRejected(*kind, verb == "reject");
        return "OK";
    }
    if (verb == "hid" && words.size() >= 2) {
        return hidCommand(words);
    }
    if (verb == "pty" && words.size() == 2) {
        return ptyCommand(words[1]);
    }
    if (verb == "status" && words.size() == 1) {
        return "OK " + statusText();
    }
    if (verb == "quit" && words.size() == 1) {
        quit_ = true;
        return "OK";
    }
    return "ERR unknown command: " + std::string(line);
}

// Names are looked up in the two tables first, then among the settings that need a conversion or a
// range. A refused value leaves the reading as it was.
std::string Simulator::setValue(std::string_view name, std::string_view value) {
    Readings& readings = model_.readings();
    const std::string invalid =
        "ERR invalid value for " + std::string(name) + ": " + std::string(value);
    for (const auto& [settingName, field] : kNumberSettings) {
        if (settingName == name) {
            const auto number = readDouble(value);
            if (!number) {
                return invalid;
            }
            readings.*field = *number;
            return "OK";
        }
    }
    for (const auto& [settingName, field] : kFlagSettings) {
        if (settingName == name) {
            const auto on = readOnOff(value);
            if (!on) {
                return invalid;
            }
            readings.*field = *on;
            return "OK";
        }
    }
    if (name == "mains") {
        const auto on = readOnOff(value);
        if (!on) {
            return invalid;
        }
        // The reading holds the opposite of what the user types: "mains off" sets mainsLost to
        // true.
        readings.mainsLost = !*on;
        return "OK";
    }
    if (name == "type") {
        if (value != "standby" && value != "online") {
            return invalid;
        }
        readings.standbyType = value == "standby";
        return "OK";
    }
    if (name == "load") {
        const auto load = readInt(value);
        if (!load || *load < 0 || *load > kMaxLoadPercent) {
            return invalid;
        }
        readings.loadPercent = *load;
        return "OK";
    }
    // The same limits as the clamp in UpsModel::flags(), which has eight flags to show.
    if (name == "flag-count") {
        const auto count = readInt(value);
        if (!count || *count < 1 || *count > 8) {
            return invalid;
        }
        readings.flagCount = *count;
        return "OK";
    }
    if (name == "answer-after") {
        const auto tries = readInt(value);
        if (!tries || *tries < 1) {
            return invalid;
        }
        model_.setAnswerAfter(*tries);
        return "OK";
    }
    return "ERR unknown setting: " + std::string(name);
}

// control() makes sure there are at least two words. An ID that isn't a number is treated like an
// unknown one, and without an ID the command means the UPS.
std::string Simulator::hidCommand(const std::vector<std::string_view>& words) {
    const std::string_view action = words[1];
    if ((action == "plug" || action == "unplug") && words.size() <= 3) {
        const auto id = words.size() == 3 ? readInt(words[2]) : options_.upsDevice.id;
        HidDeviceEntry* device = id ? findDevice(*id) : nullptr;
        if (device == nullptr) {
            return "ERR no such device";
        }
        setPluggedIn(*device, action == "plug");
        return "OK";
    }
    // Only a plugged-in device can fail. The message goes out, but the device's entry keeps its
    // state.
    if (action == "fail" && words.size() <= 3) {
        const auto id = words.size() == 3 ? readInt(words[2]) : options_.upsDevice.id;
        HidDeviceEntry* device = id ? findDevice(*id) : nullptr;
        if (device == nullptr || !device->pluggedIn) {
            return "ERR no such device";
        }
        sendToHidClient(failMessage(device->info.id));
        return "OK";
    }
    if (action == "add" && words.size() >= 5) {
        const auto id = readInt(words[2]);
        const auto vendorId = readHexId(words[3]);
        const auto productId = readHexId(words[4]);
        if (!id || *id < 0 || !vendorId || !productId) {
            return "ERR usage: hid add ID VID PID [PRODUCT]";
        }
        if (findDevice(*id) != nullptr) {
            return "ERR device id in use: " + std::to_string(*id);
        }
        // The product is the rest of the line, spaces included; "-" means none.
        std::string product;
        // Copies from the start of the sixth word to the end of the last one, which keeps the
        // spacing inside the name: "hid add 7 1234 abcd My  UPS" gives "My  UPS" with both spaces.
        // Blanks at the end of the line are not part of a word and fall away.
        if (words.size() > 5 && words[5] != "-") {
            product.assign(words[5].data(),
                           static_cast<std::size_t>(words.back().data() + words.back().size() -
                                                    words[5].data()));
        }
        // The device is entered as unplugged so that the call below sees a change and announces
        // it; setPluggedIn() does nothing when the state is already the wanted one.
        devices_.push_back({.info = {.id = *id,
                                     .vendorId = *vendorId,
                                     .productId = *productId,
                                     .product = product},
                            .pluggedIn = false});
        setPluggedIn(devices_.back(), true);
        return "OK";
    }
    if (action == "remove" && words.size() == 3) {
        const auto id = readInt(words[2]);
        HidDeviceEntry* device = id ? findDevice(*id) : nullptr;
        if (device == nullptr) {
            return "ERR no such device";
        }
        // The rest of the class looks the UPS up by its ID, so its entry has to stay in devices_
        // even while it is unplugged.
        if (isUps(*device)) {
            return "ERR the UPS stays on the bus; use hid unplug";
        }
        // Unplugging comes first, while the entry still exists, so that clients hear of the
        // removal. The entry is then erased by its address, and the pointer must not be used after
        // that.
        setPluggedIn(*device, false);
        std::erase_if(devices_, [&](const HidDeviceEntry& entry) { return &entry == device; });
        return "OK";
    }
    return "ERR usage: hid plug|unplug|fail [ID], hid add ID VID PID [PRODUCT], hid remove ID";
}

std::string Simulator::ptyCommand(std::string_view action) {
    if (action == "open") {
        if (pty_.isOpen()) {
            return "ERR pty already open: " + pty_.slavePath();
        }
        std::string error;
        if (!pty_.open(error)) {
            return "ERR " + error;
        }
        // Half a command left over from before must not be joined to the first bytes on the new
        // pty.
        ptyCommands_.reset();
        print_("PTY " + pty_.slavePath());
        return "OK";
    }
    if (action == "close") {
        if (!pty_.isOpen()) {
            return "ERR pty not open";
        }
        closePty();
        return "OK";
    }
    return "ERR usage: pty open|close";
}

// One line of name=value pairs. The model's getters bring it up to the present first, so a
// shutdown that fell due since the last command already shows.
std::string Simulator::statusText() {
    const Readings& r = model_.readings();
    const HidDeviceEntry* ups = findDevice(options_.upsDevice.id);
    // The output being off wins over a pending shutdown: both hold when a new shutdown command
    // arrives while the output is already off.
    const std::string_view shutdown = !model_.outputOn()         ? "output-off"
                                      : model_.shutdownPending() ? "pending"
                                                                 : "off";
    std::string text = "mains=" + std::string(onOff(!r.mainsLost));
    for (const auto& [name, field] : kNumberSettings) {
        text += ' ' + std::string(name) + '=' + numberText(r.*field);
    }
    text += " load=" + std::to_string(r.loadPercent);
    for (const auto& [name, field] : kFlagSettings) {
        text += ' ' + std::string(name) + '=' + std::string(onOff(r.*field));
    }
    text += std::string(" type=") + (r.standbyType ? "standby" : "online");
    text += " test=" + std::string(onOff(model_.testRunning()));
    text += " shutdown=" + std::string(shutdown);
    text += " flags=" + model_.flags();
    text += " mode=" + std::string(lineModeName(mode_));
    text += std::string(" ups=") + (ups != nullptr && ups->pluggedIn ? "plugged" : "unplugged");
    text += " pty=" + (pty_.isOpen() ? pty_.slavePath() : std::string("closed"));
    text += std::string(" hidclient=") + (hidClients_.empty() ? "none" : "connected");
    return text;
}

// Dropping the rest of a half-sent reply makes the next stream begin with a whole status reply,
// and its first piece is due at once.
void Simulator::setMode(LineMode mode) {
    mode_ = mode;
    streamRemainder_.clear();
    nextStreamAt_ = clock_.now();
}

// The pointer leads into devices_ and is good only until a device is added or removed.
HidDeviceEntry* Simulator::findDevice(int id) {
    const auto found =
        std::find_if(devices_.begin(), devices_.end(),
                     [id](const HidDeviceEntry& entry) { return entry.info.id == id; });
    return found == devices_.end() ? nullptr : &*found;
}

bool Simulator::isUps(const HidDeviceEntry& device) const {
    return device.info.id == options_.upsDevice.id;
}

// Clients are told only of a real change. When the UPS itself comes or goes, partly received
// commands and reports still waiting are discarded, so nothing from before the change is sent
// after it; the zero time makes the line free for the next reply at once.
void Simulator::setPluggedIn(HidDeviceEntry& device, bool pluggedIn) {
    if (device.pluggedIn == pluggedIn) {
        return;
    }
    device.pluggedIn = pluggedIn;
    if (isUps(device)) {
        for (HidClient& client : hidClients_) {
            client.commands.reset();
        }
        hidOutgoing_.clear();
        hidLineFreeAt_ = {};
    }
    sendToHidClient(pluggedIn ? addMessage(device.info) : removeMessage(device.info.id));
}

void Simulator::sendToHidClient(std::string_view line) {
    for (HidClient& client : hidClients_) {
        client.channel.send(line);
    }
}

// The path shared by both transports. The command has to end with its CR, as the last character is
// cut off without a look. The model is asked in every mode, so a command takes effect even when
// the line then garbles or swallows the reply.
std::optional<LineOutput> Simulator::respond(const std::string& command) {
    print_("RECV " + toHex(command));
    const std::string_view text(command.data(), command.size() - 1); // without the CR
    auto output = shapeReply(mode_, model_.answer(text), random_);
    if (output && !output->bytes.empty()) {
        print_("SEND " + toHex(output->bytes));
    }
    if (output && output->vanishAfter) {
        // Vanishing happens once; a replugged device or a reopened pty behaves again.
        mode_ = LineMode::Normal;
    }
    return output;
}

void Simulator::readStdin() {
    std::array<char, 1024> buffer{};
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count <= 0) {
        // At end of file stdin would stay readable for good and keep waking poll(), so it is no
        // longer watched. An interrupted or empty read is no reason to give it up.
        if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            stdinOpen_ = false;
        }
        return;
    }
    // A read can end in the middle of a line, so the bytes are gathered here across calls.
    stdinBuffer_.append(buffer.data(), static_cast<std::size_t>(count));
    std::vector<std::string> lines;
    takeLines(stdinBuffer_, lines);
    for (const std::string& line : lines) {
        if (!isBlank(line)) {
            print_(control(line));
        }
    }
}

void Simulator::acceptControlClient() {
    UniqueFd fd = controlListener_->accept();
    if (fd) {
        controlClients_.push_back({.channel = LineChannel(std::move(fd)), .closed = false});
    }
}

// Waiting output is flushed before anything is read. Lines that arrive together with the end of
// the connection are still carried out, and the client goes at the end of the round.
void Simulator::serveControlClient(ControlClient& client, short events) {
    if ((events & POLLOUT) != 0 && !client.channel.flush()) {
        client.closed = true;
        return;
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return;
    }
    std::vector<std::string> lines;
    client.closed = !client.channel.receive(lines);
    for (const std::string& line : lines) {
        if (!isBlank(line)) {
            client.channel.send(control(line));
        }
    }
}

void Simulator::readPty() {
    // A control command handled earlier in the same round may have closed the pty after it was put
    // on the poll list.
    if (!pty_.isOpen()) {
        return;
    }
    for (const std::string& command : ptyCommands_.add(pty_.read())) {
        const auto output = respond(command);
        if (!output) {
            continue;
        }
        pty_.write(output->bytes);
        // The pty stays open for the time the bytes would take on the line: 24 bytes at 4167
        // microseconds each are about 100 ms.
        if (output->vanishAfter) {
            // Closing at once would discard the bytes still on their way to the reader.
            ptyClosesAt_ = clock_.now() + kLineTimePerByte * output->bytes.size();
            // Further commands from the same read are dropped without reaching the model.
            return;
        }
    }
}

// Serves both `pty close` and the timed close. Clearing the deadline matters in the first case,
// where a vanish may be waiting and would otherwise close a pty opened afterwards.
void Simulator::closePty() {
    pty_.close();
    ptyClosesAt_.reset();
    ptyCommands_.reset();
    print_("PTY-CLOSED");
}

void Simulator::acceptHidClient() {
    UniqueFd fd = hidListener_->accept();
    if (!fd) {
        return;
    }
    hidClients_.push_back({.channel = LineChannel(std::move(fd)), .commands = {}, .closed = false});
    print_("HIDCLIENT CONNECTED");
    // The client has missed the earlier announcements, so it gets one for each device plugged in
    // now.
    for (const HidDeviceEntry& device : devices_) {
        if (device.pluggedIn) {
            hidClients_.back().channel.send(addMessage(device.info));
        }
    }
}

void Simulator::serveHidClient(HidClient& client, short events) {
    if (client.closed) {
        return;
    }
    if ((events & POLLOUT) != 0 && !client.channel.flush()) {
        client.closed = true;
        return;
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return;
    }
    std::vector<std::string> lines;
    const bool open = client.channel.receive(lines);
    // Lines received together with the end of the connection are still handled before the client
    // is marked as closed.
    for (const std::string& line : lines) {
        onHidLine(client, line);
    }
    client.closed = !open;
}

void Simulator::dropClosedHidClients() {
    const std::size_t before = hidClients_.size();
    std::erase_if(hidClients_, [](const HidClient& client) { return client.closed; });
    // One line for each client dropped: going from three clients to one prints it twice.
    for (std::size_t i = hidClients_.size(); i < before; ++i) {
        print_("HIDCLIENT DISCONNECTED");
    }
    // Nobody left to read them: the reports still to come are dropped.
    if (hidClients_.empty() && before != 0) {
        hidOutgoing_.clear();
        hidLineFreeAt_ = {};
    }
}

// Only reports to the plugged-in UPS become commands; those for other devices are printed and get
// no answer. The report's first byte is left out, and the command is assembled from the bytes
// after it. Each client has its own assembler, so two programs writing at once don't mix their
// commands.
void Simulator::onHidLine(HidClient& client, const std::string& line) {
    const auto report = parseOutputReport(line);
    if (!report) {
        print_("BADLINE " + line);
        return;
    }
    const HidDeviceEntry* device = findDevice(report->id);
    if (device == nullptr || !device->pluggedIn || !isUps(*device)) {
        print_("HIDOUT " + std::to_string(report->id) + ' ' + toHex(report->bytes));
        return;
    }
    for (const std::string& command :
         client.commands.add(std::string_view(report->bytes).substr(1))) {
        if (const auto output = respond(command)) {
            scheduleHidReply(*output);
        }
    }
}

// A reply starts now or when the one before it has left the line, whichever is later. With a gap
// of 35 ms, three reports starting at t are due at t, t+35 and t+70, and the next reply can't
// start before t+105. This keeps the queue sorted by time, and runTimers() and pollTimeoutMs()
// look only at its front.
void Simulator::scheduleHidReply(const LineOutput& output) {
    SteadyTime due = std::max(clock_.now(), hidLineFreeAt_);
    for (std::string& report : splitIntoReports(output.bytes)) {
        hidOutgoing_.push_back({.due = due, .data = std::move(report)});
        due += options_.reportGap;
    }
    // The empty entry comes one gap after the last report, so clients get the first half of the
    // reply before the device goes.
    if (output.vanishAfter) {
        hidOutgoing_.push_back({.due = due, .data = {}});
    }
    hidLineFreeAt_ = due;
}

void Simulator::runTimers() {
    const SteadyTime now = clock_.now();
    while (!hidOutgoing_.empty() && hidOutgoing_.front().due <= now) {
        ScheduledReport report = std::move(hidOutgoing_.front());
        hidOutgoing_.pop_front();
        if (report.data.empty()) {
            if (HidDeviceEntry* ups = findDevice(options_.upsDevice.id)) {
                setPluggedIn(*ups, false);
            }
            // Unplugging the UPS has emptied the queue, including replies scheduled after the
            // vanishing.
            break;
        }
        sendToHidClient(inputReportMessage(options_.upsDevice.id, report.data));
    }
    if (ptyClosesAt_ && now >= *ptyClosesAt_) {
        closePty();
    }
    if (mode_ == LineMode::Stream && now >= nextStreamAt_) {
        streamTick();
        // Counted from now and not from the time that was missed, so a late round is not followed
        // by a burst to catch up.
        nextStreamAt_ = now + std::max(options_.reportGap, kMinStreamGap);
    }
}

// The time until the earliest of the next report, the next stream piece and the pty's closing.
// With none of them waiting, -1 lets poll() sleep until a descriptor wakes it.
int Simulator::pollTimeoutMs() const {
    std::optional<SteadyTime> next;
    if (!hidOutgoing_.empty()) {
        next = hidOutgoing_.front().due;
    }
    if (mode_ == LineMode::Stream) {
        next = next ? std::min(*next, nextStreamAt_) : nextStreamAt_;
    }
    if (ptyClosesAt_) {
        next = next ? std::min(*next, *ptyClosesAt_) : *ptyClosesAt_;
    }
    if (!next) {
        return -1;
    }
    // Rounded up, since 0.3 ms cut down to 0 would make the loop spin until the time is reached.
    // Something overdue gives 0.
    const auto wait = std::chrono::ceil<milliseconds>(*next - clock_.now());
    return static_cast<int>(std::max<milliseconds::rep>(wait.count(), 0));
}

// Sends one piece of a status reply per call. A new reply is made only when the last one is used
// up, so a change of readings never shows in the middle of a reply.
void Simulator::streamTick() {
    if (!model_.outputOn()) {
        return;
    }
    if (streamRemainder_.empty()) {
        streamRemainder_ = model_.statusReply();
    }
    std::string chunk = streamRemainder_.substr(0, kReportDataSize);
    streamRemainder_.erase(0, chunk.size());
    pty_.write(chunk);
    const HidDeviceEntry* ups = findDevice(options_.upsDevice.id);
    if (ups != nullptr && ups->pluggedIn) {
        // HID reports have a fixed size, so a short last piece is filled with zero bytes. The pty
        // has already got the piece without them.
        chunk.resize(kReportDataSize, '\0');
        sendToHidClient(inputReportMessage(ups->info.id, chunk));
    }
}

} // namespace zorvanta::upssim
