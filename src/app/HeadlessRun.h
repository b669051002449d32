#pragma once

#include "SerialLink.h"

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace zorvanta::app {

class ProtectionBinder;
class TMainForm;

// The priority of a line on standard error, as the journal reads it from a "<n>" in front.
enum class JournalLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// One entry as a line for the journal: "<n>" and the text, its line breaks made blanks, and LF.
QByteArray JournalLine(JournalLevel level, const QString& text);

// Where a message box of that icon would have shown its text.
JournalLevel JournalLevelOf(QMessageBox::Icon icon);

// The priority of a line of the window's log: "warning" for the events an administrator must
// act on (a power failure, a low battery, a UPS that does not answer, an action the system does
// not allow), "info" for the rest. Lines written as warnings (AppendWarningLine, such as a mail
// that was not sent) and the protection (FollowProtection) have their priority already.
JournalLevel LogLineLevel(const QString& message);

// What the first line of the service's log names.
struct StartFacts {
    QString Version;
    QString SettingsFile;
    QString HistoryFile;
    QString Link;       // "USB UPS 0665:5161", "COM1", "remote UPS ups@nas", "no UPS found"
    QString PowerFail;  // "Shutdown 10 min after a power failure"
    QStringList Serves; // "HTTP on port 8080", "NUT on 127.0.0.1 port 3493"
};

// "Zorvanta 1.4.0 started: settings /var/lib/zorvanta/zorvanta.conf, history ..., link
// USB UPS 0665:5161, power fail: Shutdown 10 min after a power failure, serves HTTP on port
// 8080 and NUT on 127.0.0.1 port 3493".
QString StartLine(const StartFacts& facts);

// How a program on this machine reaches the NUT server of the headless program.
struct NutServerAccess {
    QString host;
    quint16 port = 0;
    QString upsName;
    QString user;
    QString password;
    // The status server, for the window that shows the service's history; port 0: off.
    quint16 httpPort = 0;
    QString httpUser; // empty: it asks for no login
    QString httpPassword;
};

// The file beside the settings file that tells the programs on this machine how to log in to
// the NUT server: "nut-credentials".
QString NutAccessFilePath(const QString& settingsFile);

// Its contents: a comment, then "host=", "port=", "ups=", "user=" and "password=" lines, and
// "http_port=" (with "http_user=" and "http_password=" when it asks for a login) while the
// status server is on. A server listening on every address is reached on the loopback address.
QByteArray NutAccessFileContents(const NutServerAccess& access);

// Writes `contents` to `path` readable by its owner and group only (0640, whatever the umask),
// replacing the file in one step; false with `error` set when it cannot.
bool WriteGroupReadableFile(const QString& path, const QByteArray& contents, QString& error);

// A name and a password for the NUT server made up at the first start: the name
// "zorvanta-" and 8 characters, the password 24, both of letters and digits only, so that every
// NUT client can send them unquoted. From the system's random source.
QString GenerateNutUser();
QString GenerateNutPassword();

// The nominal battery voltage the settings file gives for a UPS that does not tell it
// ("[Service]" "BatteryVoltage"): 12 to 96 in steps of 12; std::nullopt when none or another
// value is stored.
std::optional<int> StoredBatteryVoltage(const QString& settingsFile);

// The program run without a display (`--headless`, the system service): nobody is there to
// answer a dialog or read the window, so the log and the status texts go to a stream (standard
// error, for the journal) and every dialog takes its unattended answer. The window is still
// made and holds the settings and readings as it does on a desktop, but it is never shown.
class HeadlessRun : public QObject {
    Q_OBJECT

public:
    HeadlessRun(TMainForm& form, QString settingsFile, std::FILE* stream,
                QObject* parent = nullptr);
    ~HeadlessRun() override;

    // Sends the log, the status texts and every message box to the stream from now on, and
    // makes the dialogs answer by themselves.
    void Attach();

    // After the settings are loaded. A NUT server the settings do not mention is switched on;
    // one without a user gets a generated user and password. Returns whether anything was
    // generated (the settings should then be saved soon, protecting the password).
    bool ApplyServiceDefaults();

    // The first line once the first start of monitoring has settled the link.
    void WriteStartLine(const StartFacts& facts);

    // Logs the protection now and at every change: "Not protected: ..." at warning priority.
    void FollowProtection(ProtectionBinder& protection);

    // Writes the NUT access file for the server as the page now holds it, or removes it when
    // the server is off or has no user; logs when it cannot. A status server that asks for a
    // login is named with the history-only login, never with the page's password.
    void PublishNutAccess();

    // The password of the history-only login that the access file gives the programs of this
    // machine: the one the file holds already, so that a window that runs across a restart of
    // the service keeps its login, else a new one.
    QString HistoryReaderPassword();

    // The headless answer of the battery voltage dialog: the stored voltage, else what the
    // dialog holds (`dialogChoice`, its unattended answer). Logs which it took.
    int NominalBatteryVoltage(const std::function<int()>& dialogChoice);

    // The headless COM Port dialog: only a stored port is used; without one it logs why no
    // serial port is opened.
    std::unique_ptr<links::ComPortChooser> CreateComPortChooser();

private:
    void write(JournalLevel level, const QString& text);

    TMainForm& form_;
    QString settingsFile_;
    std::FILE* stream_;
    QString historyReaderPassword_;
};

} // namespace zorvanta::app
