#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

// Every test gets its own empty settings, key and autostart folders, so that nothing a test
// saves reaches the next test or the account that runs them.
class FreshUserFolders final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        folder_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_->filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder_->filePath(QStringLiteral("data"))));
    }
    void OnTestEnd(const ::testing::TestInfo&) override { folder_.reset(); }

private:
    std::unique_ptr<QTemporaryDir> folder_;
};

// A modal dialog that no test answers waits for a person for ever, and its test would end only
// at CTest's time limit with nothing said. One still open a second look later fails the test,
// with its title and text, and is closed.
class UnansweredDialogs final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        looker_ = std::make_unique<QTimer>();
        looker_->setInterval(2000);
        QObject::connect(looker_.get(), &QTimer::timeout, [this] { look(); });
        looker_->start();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        looker_.reset();
        seen_.clear();
    }

private:
    void look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal != seen_) {
            seen_ = modal;
            return;
        }
        seen_.clear();
        QString text;
        if (const auto* box = qobject_cast<QMessageBox*>(modal)) {
            text = box->text();
        }
        ADD_FAILURE() << "A dialog nobody answered: \"" << modal->windowTitle().toStdString()
                      << "\" " << text.toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }

    std::unique_ptr<QTimer> looker_;
    QPointer<QWidget> seen_;
};

// A test that runs into CTest's time limit (120 s, tests/gui/CMakeLists.txt) is killed without a
// word of where it stood. Shortly before that, the stacks of all its threads go to the output.
class HangReport final : public ::testing::EmptyTestEventListener {
public:
    static constexpr std::chrono::seconds kReportAfter{100};

    void OnTestStart(const ::testing::TestInfo&) override {
        watcher_ = std::jthread([](const std::stop_token& stop) {
            std::mutex mutex;
            std::condition_variable_any ended;
            std::unique_lock lock(mutex);
            ended.wait_for(lock, stop, kReportAfter, [] { return false; });
            if (stop.stop_requested()) {
                return;
            }
            const std::string command = "gdb -p " + std::to_string(::getpid()) +
                                        " -batch -nx -ex 'thread apply all bt' 2>&1";
            std::printf("\nThe test still runs after %lld s; its threads stand here:\n",
                        static_cast<long long>(kReportAfter.count()));
            if (FILE* gdb = ::popen(command.c_str(), "r")) {
                char line[1024];
                while (std::fgets(line, sizeof line, gdb) != nullptr) {
                    std::fputs(line, stdout);
                }
                ::pclose(gdb);
            }
            std::fflush(stdout);
        });
    }
    void OnTestEnd(const ::testing::TestInfo&) override { watcher_ = std::jthread(); }

private:
    std::jthread watcher_;
};

} // namespace

int main(int argc, char** argv) {
    // No display and no session bus for widget tests, also when run by hand or at discovery.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshUserFolders);
    ::testing::UnitTest::GetInstance()->listeners().Append(new UnansweredDialogs);
    // The debugger that tells where a hung test stands may attach to this process.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangReport);
    return RUN_ALL_TESTS();
}
