/*
 * Carries the program when nobody sits at it: what the window and its message boxes would show
 * goes out as prioritised lines on one stream, and questions are answered from the settings file.
 * Attach wires the form's signals and the message boxes to write(), so lines appended before it do
 * not reach the stream. ApplyServiceDefaults fills in the NUT login and may tick the server box;
 * PublishNutAccess reads the same form fields and hands them to local programs in a file beside
 * the settings. The free functions hold the text and file rules and need no form.
 */
#include "HeadlessRun.h"

#include "BatteryVoltForm.h"
#include "Dialogs.h"
#include "MainForm.h"
#include "ProtectionBinder.h"
#include "ServiceAccess.h"
#include "StatusPage.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSettings>
#include <cstdio>

namespace zorvanta::app {

namespace {

constexpr int kUserSuffixLength = 8;
constexpr int kPasswordLength = 24;

QString randomText(int length) {
    static constexpr char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Minus 1 leaves out the terminating NUL: 62 characters remain, and bounded(62) gives an index
    // from 0 to 61.
    constexpr quint32 kCount = sizeof kCharacters - 1;
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        text.append(QLatin1Char(kCharacters[QRandomGenerator::system()->bounded(kCount)]));
    }
    return text;
}

// The serial link asks only when no port is stored; nobody can pick one here.
class StoredComPortOnly final : public links::ComPortChooser {
public:
    explicit StoredComPortOnly(std::function<void(const QString&)> log) : log_(std::move(log)) {}
    // Ignores the offered ports. The empty result stands for "nothing chosen", and the log line
    // tells the administrator which setting would change that.
    std::optional<Choice> choose(const QStringList&) override {
        log_(QStringLiteral("No COM port is stored and nobody can choose one: "
                            "no serial port is opened (set \"COM Port\" in the settings file)"));
        return std::nullopt;
    }

private:
    std::function<void(const QString&)> log_;
};

} // namespace

QByteArray JournalLine(JournalLevel level, const QString& text) {
    QString line = text;
    // CR LF goes first so that it becomes one blank: "a\r\nb" gives "a b", where the two single
    // replacements below would give two blanks. A break left in the text would start a second line
    // without its "<n>".
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return '<' + QByteArray::number(static_cast<int>(level)) + '>' + line.toUtf8() + '\n';
}

JournalLevel JournalLevelOf(QMessageBox::Icon icon) {
    switch (icon) {
    case QMessageBox::Critical:
        return JournalLevel::Error;
    case QMessageBox::Warning:
        return JournalLevel::Warning;
    default:
        return JournalLevel::Notice;
    }
}

JournalLevel LogLineLevel(const QString& message) {
    // Matched at the start of the message and with its case: "Power Fail" followed by more text is
    // a warning, while the same words further along leave the line at info. A change of wording
    // where these messages are logged must be made here too.
    static const QStringList kWarnings{
        QStringLiteral("Power Fail"),
        QStringLiteral("Battery Low"),
        QStringLiteral("UPS not answering"),
        QStringLiteral("Shutdown not allowed"),
        QStringLiteral("Hibernate not allowed"),
        QStringLiteral("Sleep not allowed"),
        QStringLiteral("Suspend not allowed"),
    };
    for (const QString& warning : kWarnings) {
        if (message.startsWith(warning)) {
            return JournalLevel::Warning;
        }
    }
    return JournalLevel::Info;
}

QString StartLine(const StartFacts& facts) {
    QStringList serves = facts.Serves;
    const QString served = serves.isEmpty()
                               ? QStringLiteral("serves nothing")
                               : QStringLiteral("serves ") + serves.join(QStringLiteral(" and "));
    // One arg() call with all the values fills the places in a single pass, so a "%1" inside a
    // path stays as it is.
    return QStringLiteral(
               "Zorvanta %1 started: settings %2, history %3, link %4, power fail: %5, %6")
        .arg(facts.Version, QDir::toNativeSeparators(facts.SettingsFile),
             QDir::toNativeSeparators(facts.HistoryFile), facts.Link, facts.PowerFail, served);
}

QString NutAccessFilePath(const QString& settingsFile) {
    return QFileInfo(settingsFile).absoluteDir().filePath(QStringLiteral("nut-credentials"));
}

QByteArray NutAccessFileContents(const NutServerAccess& access) {
    // The programs of this machine reach the server on loopback: it listens there for every
    // address, and beside a network address as well.
    QString host = access.host;
    const QHostAddress address(host);
    if (!address.isNull() && !address.isLoopback()) {
        host = address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("::1")
                                                                   : QStringLiteral("127.0.0.1");
    }
    QString text =
        QStringLiteral("# The NUT server of zorvanta --headless, for the programs on this "
                       "machine.\n"
                       "# Written at every start; change these values in the settings "
                       "file.\n"
                       "host=%1\nport=%2\nups=%3\nuser=%4\npassword=%5\n")
            .arg(host, QString::number(access.port), access.upsName, access.user, access.password);
    // Readers tell by the absence of these lines that there is no status server, or that it wants
    // no login; no empty values are written for them.
    if (access.httpPort != 0) {
        text += QStringLiteral("http_port=%1\n").arg(access.httpPort);
        if (!access.httpUser.isEmpty()) {
            text += QStringLiteral("http_user=%1\nhttp_password=%2\n")
                        .arg(access.httpUser, access.httpPassword);
        }
    }
    return text.toUtf8();
}

bool WriteGroupReadableFile(const QString& path, const QByteArray& contents, QString& error) {
    constexpr auto kMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup;
    const QString temporary = path + QStringLiteral(".new");
    // A temporary file left by an interrupted run would make the NewOnly open below fail.
    QFile::remove(temporary);
    QFile file(temporary);
    // Made with at most these rights, so the password is never readable by others, not even
    // for a moment; then given exactly these, whatever the umask took away.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kMode) ||
        !file.setPermissions(kMode) || file.write(contents) != contents.size() || !file.flush()) {
        // The reason is read before remove(), which can change the file's error.
        error = file.errorString();
        file.remove();
        return false;
    }
    file.close();
    // On POSIX, rename puts the new file over an existing one in one step, so a reader finds
    // either the old contents or the new, not a part. QFile::rename would refuse an existing
    // target.
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(path).constData()) != 0) {
        error = QStringLiteral("cannot replace the file");
        QFile::remove(temporary);
        return false;
    }
    return true;
}

QString GenerateNutUser() {
    return QStringLiteral("zorvanta-") + randomText(kUserSuffixLength);
}

QString GenerateNutPassword() {
    return randomText(kPasswordLength);
}

std::optional<int> StoredBatteryVoltage(const QString& settingsFile) {
    const QVariant stored = QSettings(settingsFile, QSettings::IniFormat)
                                .value(QStringLiteral("Service/BatteryVoltage"));
    bool isNumber = false;
    // A missing key gives empty text, which is no number. With the range of 12 to 96, " 24 " gives
    // 24, 30 is refused because 30 % 12 is 6, and 108 is refused as too high.
    const int volts = stored.toString().trimmed().toInt(&isNumber);
    // Only what the battery voltage dialog offers.
    if (!isNumber || volts < TBatteryVoltForm::kLowestVolts ||
        volts > TBatteryVoltForm::kHighestVolts || volts % TBatteryVoltForm::kVoltsStep != 0) {
        return std::nullopt;
    }
    return volts;
}

HeadlessRun::HeadlessRun(TMainForm& form, QString settingsFile, std::FILE* stream, QObject* parent)
    : QObject(parent), form_(form), settingsFile_(std::move(settingsFile)), stream_(stream) {}

HeadlessRun::~HeadlessRun() {
    // The handler set in Attach captures this object, so it must not outlive it. The signal
    // connections need no such step: they end with their context object.
    ModalDialogs::setUnattended(nullptr);
}

void HeadlessRun::Attach() {
    connect(&form_, &TMainForm::logLineAppended, this,
            [this](const QString& message) { write(LogLineLevel(message), message); });
    connect(&form_, &TMainForm::warningLineAppended, this,
            [this](const QString& message) { write(JournalLevel::Warning, message); });
    connect(&form_, &TMainForm::statusTextSet, this,
            [this](const QString& text) { write(JournalLevel::Notice, text); });
    ModalDialogs::setUnattended(
        [this](QMessageBox::Icon icon, const QString& text) { write(JournalLevelOf(icon), text); });
}

void HeadlessRun::WriteStartLine(const StartFacts& facts) {
    write(JournalLevel::Notice, StartLine(facts));
}

void HeadlessRun::FollowProtection(ProtectionBinder& protection) {
    // The same function serves the first line and the later changes, so both get their priority by
    // one rule.
    const auto log = [this](const power::ProtectionState& state) {
        write(state.Protected ? JournalLevel::Notice : JournalLevel::Warning, state.Text);
    };
    log(protection.Current());
    connect(&protection, &ProtectionBinder::Changed, this, log);
}

bool HeadlessRun::ApplyServiceDefaults() {
    bool generated = false;
    // User and password are filled in before the box is ticked further down, since ticking it
    // starts the server, which should find its login in place. Each is judged alone: a stored user
    // with an empty password keeps its name.
    if (form_.NUTUserE->text().isEmpty()) {
        form_.NUTUserE->setText(GenerateNutUser());
        generated = true;
    }
    if (form_.NUTPasswordE->text().isEmpty()) {
        form_.NUTPasswordE->setText(GenerateNutPassword());
        generated = true;
    }
    if (generated) {
        form_.AppendLogLine(QStringLiteral("NUT server: a user and a password were generated"));
    }
    // Asks whether the key exists, not what it holds, so a server that was switched off and saved
    // stays off. The file is read here, not the form.
    if (!QSettings(settingsFile_, QSettings::IniFormat).contains(QStringLiteral("NUT Server"))) {
        // Ticking the box starts the server, as a click does.
        form_.NUTServerCB->setChecked(true);
    }
    return generated;
}

void HeadlessRun::PublishNutAccess() {
    const QString path = NutAccessFilePath(settingsFile_);
    if (!form_.NUTServerCB->isChecked() || form_.NUTUserE->text().isEmpty()) {
        // A file left from an earlier run would go on naming a login for a server that is off.
        QFile::remove(path);
        return;
    }
    NutServerAccess access;
    access.host = form_.NUTListenE->text().trimmed();
    access.port = static_cast<quint16>(form_.NUTPortE->text().trimmed().toUInt());
    access.upsName = form_.NUTUpsNameE->text();
    access.user = form_.NUTUserE->text();
    access.password = form_.NUTPasswordE->text();
    // With the box off, httpPort stays 0, and NutAccessFileContents then leaves out every http
    // line.
    if (form_.HTTPCB->isChecked()) {
        access.httpPort = static_cast<quint16>(form_.HTTPPortE->text().trimmed().toUInt());
        if (form_.HTTPAuthCB->isChecked()) {
            access.httpUser = QString::fromLatin1(notify::kHistoryReaderUser);
            access.httpPassword = HistoryReaderPassword();
        }
    }
    QString error;
    if (!WriteGroupReadableFile(path, NutAccessFileContents(access), error)) {
        form_.AppendLogLine(QStringLiteral("The NUT access file %1 could not be written: %2")
                                .arg(QDir::toNativeSeparators(path), error));
    }
}

QString HeadlessRun::HistoryReaderPassword() {
    // Looked up once and then kept, so each later call in this run gives the same password, even
    // after PublishNutAccess has removed the file. The first call must come before the file is
    // rewritten, as it does in PublishNutAccess, or the login stored there would be lost.
    if (historyReaderPassword_.isEmpty()) {
        const links::ServiceAccess written =
            links::ReadServiceAccess(NutAccessFilePath(settingsFile_));
        // A login under another user name is not taken over; a new password is made in its place.
        if (written.Http && written.Http->User == QLatin1String(notify::kHistoryReaderUser) &&
            !written.Http->Password.isEmpty()) {
            historyReaderPassword_ = written.Http->Password;
        } else {
            historyReaderPassword_ = randomText(kPasswordLength);
        }
    }
    return historyReaderPassword_;
}

int HeadlessRun::NominalBatteryVoltage(const std::function<int()>& dialogChoice) {
    if (const std::optional<int> stored = StoredBatteryVoltage(settingsFile_)) {
        form_.AppendLogLine(
            QStringLiteral("The UPS does not tell its battery voltage: %1 V as stored")
                .arg(*stored));
        return *stored;
    }
    // Called only when no usable voltage is stored, so the dialog's answer cannot override the
    // settings file.
    const int volts = dialogChoice();
    form_.AppendLogLine(
        QStringLiteral("The UPS does not tell its battery voltage: %1 V taken (none stored)")
            .arg(volts));
    return volts;
}

std::unique_ptr<links::ComPortChooser> HeadlessRun::CreateComPortChooser() {
    // The chooser logs through this object, so HeadlessRun must outlive it.
    return std::make_unique<StoredComPortOnly>(
        [this](const QString& message) { form_.AppendLogLine(message); });
}

void HeadlessRun::write(JournalLevel level, const QString& text) {
    const QByteArray line = JournalLine(level, text);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stream_);
    // Flushed line by line, so that each entry leaves the program when it happens and not when a
    // buffer fills. The stream belongs to the caller and is not closed here.
    std::fflush(stream_);
}

} // namespace zorvanta::app
