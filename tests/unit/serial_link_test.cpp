/*
 * Drives SerialLink through choosing, opening, retrying and closing a port with no real device or
 * dialog. FakePorts supplies the callbacks that open ports and tell which are present, and its
 * ports write what is done to them into one shared event list, so tests can check the order of
 * steps. FakeChooser plays the dialog and RecordingSleeper notes the waits. The open port is owned
 * by ComHandle in the shared state, and dropping it is what closes the port and frees its path.
 */
#include "Fakes.h"
#include "SerialLink.h"

#include <gtest/gtest.h>
#include <limits>
#include <set>

using namespace std::chrono_literals;
using zorvanta::links::ComPortChooser;
using zorvanta::links::DefaultComPortPath;
using zorvanta::links::SerialLink;
using zorvanta::links::SerialLinkSettings;
using zorvanta::monitoring::SharedUpsState;
using zorvanta::platform::SerialOpenResult;
using zorvanta::testing::RecordingSleeper;
using zorvanta::testing::ScriptedSerialPort;

namespace {

// The serial ports of a pretend machine. A port opens when its path is openable and nobody
// holds it (ports are opened exclusively); every event is noted as "<path> <event>".
class FakePorts {
public:
    // The callback keeps a pointer to this object, so FakePorts must stay in place for as long as
    // the link may open ports.
    SerialLink::Opener opener() {
        return [this](const std::string& path) {
            return open(path);
        };
    }

    // A port is present when it could be opened; looking changes nothing.
    SerialLink::PresenceCheck presence() {
        // A held port still counts as present, because only openable is looked at.
        return [this](const std::string& path) {
            return openable.contains(path);
        };
    }

    SerialOpenResult open(const std::string& path) {
        // Noted before the outcome is known, so opensOf counts failed attempts as well.
        opens.push_back(path);
        SerialOpenResult result;
        // Only attempts on an openable path use up inUseOpens. With a count of 1 the first attempt
        // fails as in use and the next one goes through.
        if (openable.contains(path) && inUseOpens > 0) {
            --inUseOpens;
            result.error = "Device or resource busy";
            result.inUse = true;
            return result;
        }
        // The error text is the same as above, but inUse isn't set, so only that flag tells the
        // two failures apart.
        if (!openable.contains(path) || held.contains(path)) {
            result.error = "Device or resource busy";
            return result;
        }
        // Taken here and given back by the port's destructor, so a second open of the path fails
        // while the first port lives.
        held.insert(path);
        events.push_back(path + " open");
        result.port = std::make_unique<NotedPort>(*this, path);
        return result;
    }

    std::size_t opensOf(const std::string& path) const {
        return static_cast<std::size_t>(std::count(opens.begin(), opens.end(), path));
    }

    std::set<std::string> openable;
    std::set<std::string> held;
    std::vector<std::string> opens; // every attempt, successful or not
    std::vector<std::string> events;
    // The next opens of an openable port that find it held by another program.
    int inUseOpens = 0;
    // Makes a port that opens but then refuses its first request.
    bool purgeFails = false;

private:
    class NotedPort final : public ScriptedSerialPort {
    public:
        NotedPort(FakePorts& ports, std::string path) : ports_(ports), path_(std::move(path)) {}
        // Runs when the owner drops the port, so a "close" event shows the moment the handle was
        // let go.
        ~NotedPort() override {
            note("close");
            ports_.held.erase(path_);
        }
        // The result is false here and in setRts, yet OpenComPort is expected to succeed with
        // these ports: a line that can't be set must not fail the opening.
        bool setDtr(bool raised) override {
            note(raised ? "DTR on" : "DTR off");
            return false; // as on a pseudo-terminal
        }
        bool setRts(bool raised) override {
            note(raised ? "RTS on" : "RTS off");
            return false;
        }
        bool purge() override {
            note("purge");
            return !ports_.purgeFails;
        }

    private:
        void note(const std::string& event) { ports_.events.push_back(path_ + ' ' + event); }

        FakePorts& ports_;
        std::string path_;
    };
};

class FakeChooser final : public ComPortChooser {
public:
    std::optional<Choice> choose(const QStringList& portNames) override {
        shown.push_back(portNames);
        return answer;
    }

    // Left empty, it stands for a cancelled dialog.
    std::optional<Choice> answer;
    std::vector<QStringList> shown;
};

// Given to the link as its way from number to path, so no test touches a real device.
std::string pathOf(int portNumber) {
    return "/dev/fake" + std::to_string(portNumber);
}

class SerialLinkTest : public ::testing::Test {
protected:
    void makeOpenable(std::initializer_list<int> portNumbers) {
        for (const int number : portNumbers) {
            ports.openable.insert(pathOf(number));
        }
    }

    // Declared first: the port in state.ComHandle notes its closing here.
    FakePorts ports;
    SharedUpsState state;
    SerialLinkSettings settings;
    FakeChooser chooser;
    RecordingSleeper sleeper;
    // Declared last because it is built from the members above. Tests change settings and the
    // chooser's answer after this point, and the link has to see those changes.
    SerialLink link{
        state,           settings,
        chooser,         [](int number) { return QString::fromStdString(pathOf(number)); },
        sleeper,         ports.opener(),
        ports.presence()};
};

// The cases sit at the ends of each range: 1 to 4 count from ttyS0, 5 to 8 from ttyUSB0, and 9 is
// ttyACM0. COM8 is thus 8 - 5 = 3, ttyUSB3. Other numbers give an empty path.
TEST_F(SerialLinkTest, DefaultPathsOfTheComPorts) {
    const struct {
        int portNumber;
        const char* path;
    } cases[] = {{1, "/dev/ttyS0"},
                 {4, "/dev/ttyS3"},
                 {5, "/dev/ttyUSB0"},
                 {8, "/dev/ttyUSB3"},
                 {9, "/dev/ttyACM0"},
                 {10, ""},
                 {0, ""},
                 {-1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portNumber);
        EXPECT_EQ(DefaultComPortPath(c.portNumber).toStdString(), c.path);
    }
}

TEST_F(SerialLinkTest, StoredPortOpensWithoutTheDialogAfterTheListIsRebuilt) {
    makeOpenable({1, 3, 5});
    settings.ComPortNumber = 3;
    settings.ComDTR = true;
    settings.ComRTS = false;
    // The port of an earlier start is still open and held.
    state.ComHandle = ports.open(pathOf(3)).port;
    // Drops the "open" of the setup, so the list below holds only what OpenComPort did.
    ports.events.clear();

    ASSERT_TRUE(link.OpenComPort());

    EXPECT_TRUE(chooser.shown.empty());
    EXPECT_EQ(link.PortNames(), (QStringList{QStringLiteral("COM1"), QStringLiteral("COM3"),
                                             QStringLiteral("COM5")}));
    EXPECT_EQ(
        ports.events,
        (std::vector<std::string>{
            "/dev/fake3 close", // let go, or COM3 is busy; the listing opens nothing
            "/dev/fake3 open", "/dev/fake3 purge", "/dev/fake3 DTR on", "/dev/fake3 RTS off"}));
    // One wait for a port that opened; the tests of a cancelled dialog and of failed attempts
    // expect none.
    EXPECT_EQ(sleeper.sleeps(), (std::vector{100ms}));
    EXPECT_TRUE(state.ComHandle);
    EXPECT_EQ(ports.held, (std::set<std::string>{pathOf(3)}));
    // Opening the port doesn't mark the link as active.
    EXPECT_FALSE(state.ComLinkActive);
    EXPECT_EQ(settings.ComPortNumber, 3);
}

TEST_F(SerialLinkTest, StoredNumberAboveNineIsUsedUnchanged) {
    makeOpenable({12});
    settings.ComPortNumber = 12;

    ASSERT_TRUE(link.OpenComPort());

    // The list doesn't reach 12, so a stored number is opened without being looked up in it.
    EXPECT_TRUE(link.PortNames().isEmpty());
    EXPECT_EQ(ports.held, (std::set<std::string>{pathOf(12)}));
}

TEST_F(SerialLinkTest, WithoutAStoredPortCancelOpensNothing) {
    makeOpenable({3});

    EXPECT_FALSE(link.OpenComPort());

    ASSERT_EQ(chooser.shown.size(), 1u);
    EXPECT_EQ(chooser.shown[0], QStringList{QStringLiteral("COM3")});
    // 0 means that no port is stored, and cancelling leaves it so.
    EXPECT_EQ(settings.ComPortNumber, 0);
    EXPECT_FALSE(state.ComHandle);
    EXPECT_TRUE(ports.held.empty());
    EXPECT_EQ(ports.opensOf(pathOf(3)), 0u) << "listing opens no port";
    EXPECT_TRUE(sleeper.sleeps().empty());
}

TEST_F(SerialLinkTest, WithoutAStoredPortTheChosenPortOpensWithTheChosenLevels) {
    makeOpenable({3});
    settings.ComDTR = true;
    // The two flags are DTR and RTS, in that order. They replace the stored levels, which is why
    // ComDTR is set to the opposite beforehand.
    chooser.answer = ComPortChooser::Choice{QStringLiteral("COM3"), false, true};

    ASSERT_TRUE(link.OpenComPort());

    EXPECT_EQ(chooser.shown, (std::vector{QStringList{QStringLiteral("COM3")}}));
    EXPECT_EQ(settings.ComPortNumber, 3);
    EXPECT_FALSE(settings.ComDTR);
    EXPECT_TRUE(settings.ComRTS);
    // Keeps end() - 2 below within the list.
    ASSERT_GE(ports.events.size(), 2u);
    EXPECT_EQ(std::vector(ports.events.end() - 2, ports.events.end()),
              (std::vector<std::string>{"/dev/fake3 DTR off", "/dev/fake3 RTS on"}));
    EXPECT_TRUE(state.ComHandle);
}

TEST_F(SerialLinkTest, PortThatNeverOpensIsTriedOncePlusComMaxAttempts) {
    // The tries are one plus ComMaxAttempts held between 0 and 100: 5 gives 6, -3 gives 1 and 101
    // gives 101. The largest int32 must be limited before the one is added, or the sum would
    // overflow.
    const struct {
        std::int32_t maxAttempts;
        std::size_t tries;
    } cases[] = {{0, 1},
                 {-3, 1},
                 {1, 2},
                 {5, 6},
                 {100, 101},
                 {101, 101},
                 {std::numeric_limits<std::int32_t>::max(), 101},
                 {std::numeric_limits<std::int32_t>::min(), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxAttempts);
        ports.opens.clear();
        settings.ComPortNumber = 4;
        settings.ComMaxAttempts = c.maxAttempts;

        EXPECT_FALSE(link.OpenComPort());

        EXPECT_EQ(ports.opensOf(pathOf(4)), c.tries);
        // A failed opening keeps the stored number, so the next start tries the same port again
        // without the dialog.
        EXPECT_EQ(settings.ComPortNumber, 4);
        EXPECT_FALSE(state.ComHandle);
        EXPECT_TRUE(chooser.shown.empty());
        EXPECT_TRUE(sleeper.sleeps().empty());
    }
}

// What the last attempt found, never an earlier one: a port in use at the first attempt that
// then opens but takes no request is not said to be in use.
TEST_F(SerialLinkTest, TheOpenErrorIsTheLastAttempts) {
    makeOpenable({3});
    settings.ComPortNumber = 3;
    settings.ComMaxAttempts = 1;
    ports.inUseOpens = 1;
    ports.purgeFails = true;

    // Two attempts are made: the first uses up inUseOpens, the second opens the port but its purge
    // fails.
    EXPECT_FALSE(link.OpenComPort());

    EXPECT_EQ(ports.opensOf(pathOf(3)), 2U);
    EXPECT_EQ(link.LastOpenError(), QStringLiteral("the port takes no request"));
    EXPECT_FALSE(link.LastOpenInUse());

    // Now both attempts find the port in use, so the last one does too and the flag is set.
    ports.inUseOpens = 2;
    EXPECT_FALSE(link.OpenComPort());
    EXPECT_EQ(link.LastOpenError(), QStringLiteral("Device or resource busy"));
    EXPECT_TRUE(link.LastOpenInUse());

    ports.purgeFails = false;
    // Succeeds only if the port refused earlier was let go, as a held path can't be opened again.
    // Success also clears the error of the run before.
    EXPECT_TRUE(link.OpenComPort());
    EXPECT_TRUE(link.LastOpenError().isEmpty());
    EXPECT_FALSE(link.LastOpenInUse());
}

TEST_F(SerialLinkTest, ShutDownLowersDtrAndClosesOnlyAPortInUse) {
    const struct {
        bool comLinkActive;
        std::uint8_t portNumber;
        std::vector<std::string> events;
    } cases[] = {
        {true, 3, {"/dev/fake3 DTR off", "/dev/fake3 close"}},
        {false, 3, {}},
        {true, 0, {}},
    };
    makeOpenable({3});
    for (const auto& c : cases) {
        // The braces turn the number into an int; a uint8_t would be printed as a character.
        SCOPED_TRACE(::testing::Message() << c.comLinkActive << ' ' << int{c.portNumber});
        state.ComHandle = ports.open(pathOf(3)).port;
        ASSERT_TRUE(state.ComHandle);
        state.ComLinkActive = c.comLinkActive;
        settings.ComPortNumber = c.portNumber;
        settings.ComDTR = true; // lowered all the same
        ports.events.clear();

        link.CloseComPort();

        EXPECT_EQ(ports.events, c.events);
        // In the cases where nothing was closed the port is still held, and the next round
        // couldn't open it.
        state.ComHandle.reset();
    }
}

TEST_F(SerialLinkTest, ClosingAfterAFailedStartClosesThePortWhateverTheFlags) {
    makeOpenable({3});
    state.ComHandle = ports.open(pathOf(3)).port;
    ports.events.clear();

    // Unlike CloseComPort, this needs neither an active link nor a stored number, and it leaves
    // DTR alone.
    link.ClosePort();

    EXPECT_EQ(ports.events, (std::vector<std::string>{"/dev/fake3 close"}));
    EXPECT_FALSE(state.ComHandle);
}

} // namespace
