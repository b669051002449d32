// The termios port against a pseudo-terminal: the test holds the master end, as a UPS would
// hold the other end of the cable.
#include "SerialPort.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zorvanta::platform::openSerialPort;
using zorvanta::platform::SerialPort;

namespace {

// Each test makes one of these, opens slavePath() through the port code and plays the far end with
// send, receive and closeMaster.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The slave can be opened only after both grantpt and unlockpt have succeeded. A
        // constructor cannot use ASSERT, so the failure is recorded and the path stays empty.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        // Raw mode switches off echo, line buffering and the translation of "\r", so bytes pass
        // through unchanged in both directions.
        termios raw{};
        ::tcgetattr(master_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master_, TCSANOW, &raw);
        // ptsname returns storage that a later call may overwrite, hence the copy.
        slavePath_ = ::ptsname(master_);
    }
    ~PseudoTerminal() { closeMaster(); }

    const std::string& slavePath() const { return slavePath_; }

    // A failed ASSERT leaves only this method, not the calling test.
    void send(std::string_view bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Collects until count bytes are there. Each wait gets a fresh 2000 ms, and a timeout, error
    // or hang-up returns what has come so far, so the caller's comparison fails instead of
    // hanging.
    std::string receive(std::size_t count) const {
        std::string bytes;
        while (bytes.size() < count) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, 2000) <= 0) {
                break;
            }
            char chunk[256];
            // Asking for no more than is still missing leaves later bytes in the terminal for the
            // next call.
            const ssize_t got =
                ::read(master_, chunk, std::min(sizeof(chunk), count - bytes.size()));
            if (got <= 0) {
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // A test may hang up early. The -1 keeps the destructor from closing a descriptor number that
    // may since belong to something else.
    void closeMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    int master_ = -1;
    std::string slavePath_;
};

// The span borrows the text's bytes, so the text must outlive it; the string literals used here
// do.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SerialPort, WritesTheCommandAndReadsTheReplyWithinTheTotalTimeout) {
    PseudoTerminal pty;
    auto opened = openSerialPort(pty.slavePath());
    ASSERT_TRUE(opened.port) << opened.error;

    EXPECT_EQ(opened.port->write(bytesOf("Q1\r"), 2000ms), 3u);
    EXPECT_EQ(pty.receive(3), "Q1\r");

    // These 47 bytes do not fill the 256-byte buffer, so only silence on the line can end the
    // read.
    const std::string reply = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";
    pty.send(reply);
    std::array<std::uint8_t, 256> buffer{};
    const auto began = std::chrono::steady_clock::now();
    const auto count = opened.port->read(buffer, 2000ms);
    const auto took = std::chrono::steady_clock::now() - began;
    // count is dereferenced below, so an empty result has to end the test here.
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*count)), reply);
    // The read waits out its 500 ms for more bytes, never the 2000 ms completion wait.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 1500ms);
}

TEST(SerialPort, ReadEndsEarlyWhenTheBufferIsFull) {
    PseudoTerminal pty;
    auto opened = openSerialPort(pty.slavePath());
    ASSERT_TRUE(opened.port) << opened.error;
    pty.send("0123456789");
    // Ten bytes are waiting but four fit, so the read gives 4 and "0123".
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(opened.port->read(buffer, 2000ms), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
}

TEST(SerialPort, NothingComingBackReadsZeroBytes) {
    PseudoTerminal pty;
    auto opened = openSerialPort(pty.slavePath());
    ASSERT_TRUE(opened.port) << opened.error;
    std::array<std::uint8_t, 256> buffer{};
    // Silence is a successful read of zero bytes, distinct from the empty result that a vanished
    // peer gives.
    EXPECT_EQ(opened.port->read(buffer, 2000ms), 0u);
}

TEST(SerialPort, AVanishedPeerEndsTheReadWithoutSpinning) {
    PseudoTerminal pty;
    auto opened = openSerialPort(pty.slavePath());
    ASSERT_TRUE(opened.port) << opened.error;
    // Sent before the hang-up, so unread bytes are pending when the master closes.
    pty.send("(22");
    pty.closeMaster();
    std::array<std::uint8_t, 256> buffer{};
    const auto began = std::chrono::steady_clock::now();
    const auto count = opened.port->read(buffer, 2000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms);
    // Whatever had arrived is still handed over; nothing more.
    EXPECT_LE(count.value_or(0), 3u);
    EXPECT_FALSE(opened.port->read(buffer, 2000ms).has_value());
}

// A pseudo-terminal has no modem lines to drive; what counts is that purge and write still work
// afterwards.
TEST(SerialPort, ModemLinesOnAPseudoTerminalAreRefusedHarmlessly) {
    PseudoTerminal pty;
    auto opened = openSerialPort(pty.slavePath());
    ASSERT_TRUE(opened.port) << opened.error;
    opened.port->setDtr(true);
    opened.port->setRts(false);
    EXPECT_TRUE(opened.port->purge());
    EXPECT_EQ(opened.port->write(bytesOf("I\r"), 2000ms), 2u);
}

TEST(SerialPort, PortsThatCannotServeAsAUpsLinkAreRefusedWithTheReason) {
    PseudoTerminal pty;
    // Stays open through the loop, since the third case needs the path to be in use.
    auto first = openSerialPort(pty.slavePath());
    ASSERT_TRUE(first.port);
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing device", "/dev/zorvanta-no-such-port"},
        {"not a terminal", "/dev/null"},
        {"held by another user", pty.slavePath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = openSerialPort(c.path);
        EXPECT_FALSE(refused.port);
        EXPECT_FALSE(refused.error.empty());
    }
    // Closing the first port must release its hold, so the path just refused opens now.
    first.port.reset();
    EXPECT_TRUE(openSerialPort(pty.slavePath()).port) << "the port is free again once closed";
}

} // namespace

namespace {

// Presence is decided without opening: only terminals count.
TEST(SerialPortPresence, OnlyTerminalNodesArePresent) {
    // Must live through the loop, because the slave's node goes away with its master.
    const PseudoTerminal terminal;
    // mkstemp replaces the X's in place, so this is a writable array and later holds the real
    // path.
    char pattern[] = "/tmp/zorvanta-presence-XXXXXX";
    const int plainFile = ::mkstemp(pattern);
    ASSERT_GE(plainFile, 0);
    const struct {
        std::string path;
        bool present;
    } cases[] = {
        {terminal.slavePath(), true},
        {"/dev/null", false}, // a character device, but no terminal
        {pattern, false},
        {"/tmp", false},
        {"/nonexistent/ttyS9", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(zorvanta::platform::serialPortPresent(c.path), c.present);
    }
    ::close(plainFile);
    ::unlink(pattern);
}

} // namespace
