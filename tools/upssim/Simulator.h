#pragma once

#include "HidBus.h"
#include "Io.h"
#include "LineMode.h"
#include "UpsModel.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanta::upssim {

struct HidDeviceEntry {
    HidDeviceInfo info;
    bool pluggedIn = true;
};

struct SimulatorOptions {
    UpsConfig ups;
    bool pty = false;
    std::string hidBusPath;  // empty: no HID bus
    std::string controlPath; // empty: no control socket
    HidDeviceInfo upsDevice{
        .id = 1, .vendorId = 0x0665, .productId = 0x5161, .product = "UPSSIM USB UPS"};
    std::vector<HidDeviceInfo> extraDevices; // never answer
    // Pause between the input reports of one reply, as a 2400-baud line takes for 8 bytes.
    std::chrono::milliseconds reportGap{35};
    LineMode mode = LineMode::Normal;
};

// The UPS on its transports: a pseudo-terminal and the simulated HID bus share one UPS,
// scripted through control commands from stdin and from a control socket. Everything runs on
// one thread around poll(). Each line it reports (RECV, SEND, PTY ...) goes to the printer.
class Simulator {
public:
    using Printer = std::function<void(std::string_view line)>;

    Simulator(SimulatorOptions options, const UpsClock& clock, Printer print);

    // Opens the transports the options name; false, with the reason, when one cannot be opened.
    bool start(std::string& error);
    // Serves until `quit` or until stopFd becomes readable. EOF on stdin only stops reading it.
    void run(int stopFd);

    // Runs one control command; the answer is "OK", "OK <state>" or "ERR <why>".
    std::string control(std::string_view line);

    bool quitRequested() const { return quit_; }
    UpsModel& model() { return model_; }
    LineMode mode() const { return mode_; }
    const std::vector<HidDeviceEntry>& devices() const { return devices_; }

private:
    struct ControlClient {
        LineChannel channel;
        bool closed = false;
    };
    // A program on the HID bus. Every input report goes to every one of them, as hidraw hands
    // each report to every reader; each one's output reports make commands of their own.
    struct HidClient {
        LineChannel channel;
        CommandAssembler commands;
        bool closed = false;
    };
    struct ScheduledReport {
        SteadyTime due;
        std::string data; // empty: the UPS vanishes from the bus here
    };

    std::string setValue(std::string_view name, std::string_view value);
    std::string hidCommand(const std::vector<std::string_view>& words);
    std::string ptyCommand(std::string_view action);
    std::string statusText();
    void setMode(LineMode mode);

    HidDeviceEntry* findDevice(int id);
    bool isUps(const HidDeviceEntry& device) const;
    void setPluggedIn(HidDeviceEntry& device, bool pluggedIn);
    void sendToHidClient(std::string_view line);

    std::optional<LineOutput> respond(const std::string& command);
    void readStdin();
    void acceptControlClient();
    void serveControlClient(ControlClient& client, short events);
    void readPty();
    void closePty();
    void acceptHidClient();
    void serveHidClient(HidClient& client, short events);
    // Forgets the clients that have gone.
    void dropClosedHidClients();
    void onHidLine(HidClient& client, const std::string& line);
    void scheduleHidReply(const LineOutput& output);
    void runTimers();
    int pollTimeoutMs() const;
    void streamTick();

    SimulatorOptions options_;
    const UpsClock& clock_;
    Printer print_;
    UpsModel model_;
    LineMode mode_;
    std::mt19937 random_{std::random_device{}()};
    bool quit_ = false;

    bool stdinOpen_ = true;
    std::string stdinBuffer_;

    std::optional<UnixListener> controlListener_;
    std::vector<ControlClient> controlClients_;

    Pty pty_;
    CommandAssembler ptyCommands_;
    std::optional<SteadyTime> ptyClosesAt_;

    std::optional<UnixListener> hidListener_;
    std::vector<HidClient> hidClients_;
    std::vector<HidDeviceEntry> devices_;
    std::deque<ScheduledReport> hidOutgoing_;
    SteadyTime hidLineFreeAt_{};

    SteadyTime nextStreamAt_{};
    std::string streamRemainder_;
};

} // namespace zorvanta::upssim
