/*
 * Runs a private NUT server for tests: a dummy-ups driver that reads its variables from a file,
 * and upsd serving them on a loopback port. The constructor writes the device and configuration
 * files, builds a certificate database when TLS is asked for, then starts the driver and the
 * server and waits until a client can read a value through both. The files, the driver's socket
 * and the certificates share one private folder. Tests change the device by replacing its file
 * with SetDevice and use WaitForValue to see the change arrive.
 */
#include "UpsdProcess.h"

#include "LoopbackClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace zorvanta::testing {
namespace {

// Drivers and upsd drop their privileges to this user; the tests' own user keeps them able to
// read the private folder whether the tests run as root or not.
QString currentUser() {
    // A user id without an entry in the user database falls back to root.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

// Runs a tool to its end; true when it ended well.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    // With both channels merged, the failure message below carries what the tool wrote to stderr
    // as well.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not be started. A tool still
    // running after 30 seconds is killed when process goes out of scope.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

bool writeFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write(text.toUtf8());
    return true;
}

} // namespace

QStringList UpsdProcess::DeviceWithStatus(const char* status) {
    // Each entry is one "name: value" line of the device file that SetDevice writes.
    return {QStringLiteral("ups.status: ") + QString::fromLatin1(status),
            QStringLiteral("input.voltage: 231.0"),
            QStringLiteral("output.voltage: 230.0"),
            QStringLiteral("ups.load: 27"),
            QStringLiteral("battery.charge: 96"),
            QStringLiteral("battery.voltage: 13.4"),
            QStringLiteral("ups.beeper.status: enabled")};
}

UpsdProcess::UpsdProcess(const QStringList& deviceLines, Tls tls) {
    if (!directory_.isValid()) {
        return;
    }
    // The port is settled first because upsd.conf listens on it, and StartServer and WaitForValue
    // connect to it.
    port_ = FreeLoopbackPort();
    const QString folder = directory_.path();
    SetDevice(deviceLines);
    QString tlsConfiguration;
    // The name picks the certificate and key files and is also the certificate's nickname in the
    // database. With Tls::Off the configuration text stays empty, and upsd.conf holds just its
    // LISTEN line.
    switch (tls) {
    case Tls::Off:
        break;
    case Tls::Server:
        certificateName_ = QStringLiteral("server");
        break;
    case Tls::OtherHost:
        certificateName_ = QStringLiteral("other-host");
        break;
    case Tls::Stranger:
        certificateName_ = QStringLiteral("stranger");
        break;
    }
    if (tls != Tls::Off && !makeCertificateDatabase(certificateName_, tlsConfiguration)) {
        return;
    }
    // The driver's port is the device file written by SetDevice above. Polling every second keeps
    // the wait for a changed device short.
    const bool written =
        writeFile(folder + QStringLiteral("/ups.conf"),
                  QStringLiteral("[%1]\n  driver = dummy-ups\n  port = %2/ups.dev\n"
                                 "  mode = dummy-loop\n  pollinterval = 1\n  desc = \"test UPS\"\n")
                      .arg(QString::fromLatin1(kUpsName), folder)) &&
        writeFile(folder + QStringLiteral("/upsd.conf"),
                  QStringLiteral("LISTEN 127.0.0.1 %1\n").arg(port_) + tlsConfiguration) &&
        writeFile(folder + QStringLiteral("/upsd.users"),
                  QStringLiteral("[primary]\n  password = %1\n  upsmon primary\n"
                                 "[secondary]\n  password = %2\n  upsmon secondary\n"
                                 "  instcmds = ALL\n")
                      .arg(QString::fromLatin1(kPrimaryPassword),
                           QString::fromLatin1(kSecondaryPassword)));
    if (!written) {
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These send NUT's configuration, state and pid files to the private folder, so that the test
    // does not mix with a NUT installed on the machine.
    for (const char* name : {"NUT_CONFPATH", "NUT_STATEPATH", "NUT_ALTPIDPATH"}) {
        environment.insert(QString::fromLatin1(name), folder);
    }
    for (QProcess* process : {&driver_, &server_}) {
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
    }
    // The driver goes first, since upsd gets its data through the driver's socket. upsd can accept
    // connections before it has that data, so the last step waits for a value that has come all
    // the way from the driver.
    started_ = startDriver() && StartServer() &&
               WaitForValue(QStringLiteral("device.type"), QStringLiteral("ups"));
}

bool UpsdProcess::makeCertificateDatabase(const QString& name, QString& configuration) {
    const QString certificates = directory_.filePath(QStringLiteral("certificates"));
    const QString database = directory_.filePath(QStringLiteral("nss"));
    const QString bundle = certificates + QLatin1Char('/') + name + QStringLiteral(".p12");
    if (!QDir().mkpath(certificates) || !QDir().mkpath(database)) {
        return false;
    }
    // The bundle for "stranger" carries unknown-ca.pem, while TrustedAuthorityFile() names ca.pem
    // whatever the certificate, so a client can be given an authority that does not match the
    // server's.
    const QString issuer =
        name == QLatin1String("stranger") ? QStringLiteral("unknown-ca") : QStringLiteral("ca");
    const QString nssDatabase = QStringLiteral("sql:") + database;
    // Each step needs the files of the one before: the script makes the certificates and keys,
    // openssl packs one pair with its issuer, certutil creates the database and pk12util imports
    // the bundle into it. The first failure skips the rest.
    const bool made =
        run(QStringLiteral("bash"),
            {QStringLiteral(ZORVANTA_TEST_SUPPORT_DIR "/make_test_certs.sh"), certificates}) &&
        run(QStringLiteral("openssl"),
            {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"),
             certificates + QLatin1Char('/') + name + QStringLiteral(".pem"),
             QStringLiteral("-inkey"),
             certificates + QLatin1Char('/') + name + QStringLiteral(".key"),
             QStringLiteral("-certfile"),
             certificates + QLatin1Char('/') + issuer + QStringLiteral(".pem"),
             QStringLiteral("-name"), name, QStringLiteral("-passout"), QStringLiteral("pass:"),
             QStringLiteral("-out"), bundle}) &&
        run(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"), nssDatabase,
                                         QStringLiteral("--empty-password")}) &&
        run(QStringLiteral("pk12util"), {QStringLiteral("-i"), bundle, QStringLiteral("-d"),
                                         nssDatabase, QStringLiteral("-W"), QString()});
    // CERTIDENT must name the certificate as openssl's -name did. CERTPATH takes the plain folder,
    // without the "sql:" prefix given to the tools.
    configuration = QStringLiteral("CERTPATH %1\nCERTIDENT \"%2\" \"\"\n").arg(database, name);
    return made;
}

QString UpsdProcess::TrustedAuthorityFile() const {
    return directory_.filePath(QStringLiteral("certificates/ca.pem"));
}

QString UpsdProcess::ServerCertificateFile() const {
    return directory_.filePath(QStringLiteral("certificates/") + certificateName_ +
                               QStringLiteral(".pem"));
}

QString UpsdProcess::ServerOutput() {
    // Without an event loop, QProcess takes in what the server wrote only when asked to wait.
    while (server_.waitForReadyRead(100)) {
    }
    // readAll() empties the process's buffer, so the text is collected here and each call returns
    // everything since the start. The loop above ends after 100 ms without new output.
    serverOutput_ += QString::fromLocal8Bit(server_.readAll());
    return serverOutput_;
}

UpsdProcess::~UpsdProcess() {
    // The reverse of the starting order. Both processes are stopped before the members go, while
    // directory_ still exists.
    stop(server_);
    stop(driver_);
}

void UpsdProcess::stop(QProcess& process) {
    // Covers a process that was never started and a server already ended by StopServer().
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

bool UpsdProcess::startDriver() {
    // -F: in the foreground; the driver creates its socket in the state folder.
    driver_.start(QStringLiteral("/lib/nut/dummy-ups"),
                  {QStringLiteral("-a"), QString::fromLatin1(kUpsName), QStringLiteral("-u"),
                   currentUser(), QStringLiteral("-F")});
    if (!driver_.waitForStarted(5000)) {
        return false;
    }
    // waitForStarted only says that the program runs; the socket, named after the driver and the
    // UPS, shows that upsd can reach it.
    const QString socket =
        directory_.filePath(QStringLiteral("dummy-ups-") + QString::fromLatin1(kUpsName));
    const QDeadlineTimer deadline(10000);
    while (!QFile::exists(socket) && !deadline.hasExpired()) {
        QThread::msleep(50);
    }
    // Looks once more, so that a socket created during the last sleep still counts.
    return QFile::exists(socket);
}

bool UpsdProcess::StartServer() {
    // /usr/sbin/upsd is a wrapper that reads /etc/nut/nut.conf; the program itself is here.
    server_.start(QStringLiteral("/lib/nut/upsd"),
                  {QStringLiteral("-u"), currentUser(), QStringLiteral("-F")});
    if (!server_.waitForStarted(5000)) {
        return false;
    }
    // A running upsd may not be listening yet, so each round tries a new connection until one is
    // accepted.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        LoopbackClient probe(port_);
        if (probe.connected()) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void UpsdProcess::StopServer() {
    // The driver and the configuration stay, so StartServer() can bring the server back on the
    // same port with the same device.
    stop(server_);
}

void UpsdProcess::SetDevice(const QStringList& deviceLines) {
    // Written beside the file and renamed over it, so that the driver reads either the old
    // variables or the new ones, never a file half written.
    const QString path = directory_.filePath(QStringLiteral("ups.dev"));
    const QString next = path + QStringLiteral(".next");
    {
        // The inner scope closes the file, which writes out its buffer, before the rename puts it
        // in the driver's view.
        QFile file(next);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return;
        }
        file.write((deviceLines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData());
}

bool UpsdProcess::WaitForValue(const QString& variable, const QString& value,
                               std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    const QString ups =
        QStringLiteral("%1@127.0.0.1:%2").arg(QString::fromLatin1(kUpsName)).arg(port_);
    // Each try runs a new upsc. Its answer ends in a newline, hence the trim; an error or another
    // value means another try after 100 ms. The limit is checked between tries, so a slow last one
    // can overrun it by up to about 5 seconds.
    while (!deadline.hasExpired()) {
        QProcess upsc;
        upsc.start(QStringLiteral("upsc"), {ups, variable});
        if (upsc.waitForFinished(5000) &&
            QString::fromUtf8(upsc.readAllStandardOutput()).trimmed() == value) {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace zorvanta::testing
