/*
 * Delivers messages on this computer in two ways: as a desktop notification over the session bus,
 * and as text written straight to the terminals of a logged-in user. For a notification the caller
 * first gets a handle from openServer; sendUserMessage needs none. The handle is a constant that
 * owns nothing, so closing it has no work to do. Login records are read under a process-wide lock,
 * which is released before any terminal is opened.
 */
#include "Messenger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QVariantMap>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utmpx.h>

namespace zorvanta::platform {

namespace {

// A notification is handed over at once; the call only waits for the service's receipt.
constexpr int kNotifyCallTimeoutMs = 5000;

// The login records are read through one process-wide cursor.
std::mutex& UtmpMutex() {
    // Shared by all instances, since the cursor belongs to the C library: two concurrent walks
    // would take entries from each other. A local static is also initialised thread-safely on
    // first use.
    static std::mutex mutex;
    return mutex;
}

class LinuxMessenger final : public Messenger {
public:
    LinuxMessenger(const QDBusConnection& sessionBus, QString utmpPath)
        : bus_(sessionBus), utmpPath_(std::move(utmpPath)) {}

    MessengerServices services() const override {
        MessengerServices found;
        // Tells that the bus is connected, not that a notification service answers on it; that
        // shows only when a message is sent.
        found.sessionMessage = bus_.isConnected();
        found.openServer = true;
        found.closeServer = true;
        found.userMessage = QFile::exists(utmpPath_);
        return found;
    }

    std::optional<QString> computerName() const override {
        // gethostname may leave a cut name without a terminator. The array is zeroed and its last
        // byte is withheld from the call, so the text always ends.
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0) {
            return std::nullopt;
        }
        return QString::fromLocal8Bit(name);
    }

    // Notifications reach the desktop of this computer only: any other name cannot be opened.
    MessageServer openServer(const QString& serverName) override {
        const QString wanted = serverName.trimmed();
        const std::optional<QString> ownName = computerName();
        // The part before the first dot: a computer called desk.example answers to "desk" too. A
        // name without a dot is its own short name.
        const QString ownShortName = ownName ? ownName->section(u'.', 0, 0) : QString();
        const bool isThisComputer =
            wanted.isEmpty() ||
            wanted.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
            wanted == QStringLiteral("127.0.0.1") ||
            (ownName && (wanted.compare(*ownName, Qt::CaseInsensitive) == 0 ||
                         wanted.compare(ownShortName, Qt::CaseInsensitive) == 0));
        return isThisComputer ? kThisComputer : kInvalidMessageServer;
    }

    bool sendSessionMessage(MessageServer server, const QString& title, const QString& message,
                            MessageIcon icon) override {
        if (server != kThisComputer || !bus_.isConnected()) {
            return false;
        }
        const bool warning = icon == MessageIcon::Warning;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // The notification service expects urgency as a byte, hence uchar below; an int would
        // travel as a 32-bit number.
        QVariantMap hints;
        // Urgency: 1 normal, 2 critical. A critical notice stays until it is dismissed, as a
        // message box would.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(warning ? 2 : 1));
        QString text = message;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // Order and types form the D-Bus signature of Notify: the first 0U, unsigned, replaces no
        // earlier notification, the empty list offers no buttons, and the last 0, signed, asks for
        // no expiry.
        call << QStringLiteral("Zorvanta") << 0U
             << (warning ? QStringLiteral("dialog-warning") : QStringLiteral("dialog-information"))
             << title << text << QStringList() << hints << 0;
        const QDBusMessage reply = bus_.call(call, QDBus::Block, kNotifyCallTimeoutMs);
        // An error or a time-out comes back as another message type and gives false. True means
        // the service took the notification, not that someone saw it.
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    void closeServer(MessageServer) override {}

    // Gathers the user's terminals first, then writes to each. One terminal that takes the whole
    // text is enough for kSuccess; kAccessDenied means terminals were found but none took it.
    std::uint32_t sendUserMessage(const QString& userName, const QString& message) override {
        const QByteArray user = userName.toLocal8Bit();
        if (user.isEmpty()) {
            return UserMessageResult::kUserNotFound;
        }
        QList<QByteArray> terminals;
        {
            const std::lock_guard lock(UtmpMutex());
            if (::utmpxname(QFile::encodeName(utmpPath_).constData()) != 0) {
                return UserMessageResult::kNotSupported;
            }
            ::setutxent();
            while (const utmpx* entry = ::getutxent()) {
                // Other record types mark things such as boots and ended sessions, where nobody is
                // logged in.
                if (entry->ut_type != USER_PROCESS) {
                    continue;
                }
                // These fields are fixed arrays without a terminator when full, so the length is
                // bounded by the field size. The bytes are copied because the next getutxent call
                // may reuse the record.
                const QByteArray entryUser(
                    entry->ut_user,
                    static_cast<qsizetype>(::strnlen(entry->ut_user, sizeof entry->ut_user)));
                const QByteArray line(entry->ut_line, static_cast<qsizetype>(::strnlen(
                                                          entry->ut_line, sizeof entry->ut_line)));
                // A line names a device below /dev; anything that could lead elsewhere is
                // skipped.
                if (entryUser == user && !line.isEmpty() && !line.contains("..")) {
                    terminals << line;
                }
            }
            ::endutxent();
        }
        if (terminals.isEmpty()) {
            return UserMessageResult::kUserNotFound;
        }
        const QByteArray text = message.toUtf8();
        bool delivered = false;
        for (const QByteArray& line : terminals) {
            const QByteArray device = "/dev/" + line;
            // O_NONBLOCK keeps a stopped terminal from hanging the call, and O_NOCTTY keeps it
            // from becoming this process's controlling terminal. One that cannot be opened is
            // passed over and the rest are still tried.
            const int fd = ::open(device.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // The write stands left of the || so that it still runs after an earlier success. A
            // partial write does not count as delivered.
            delivered =
                ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() ||
                delivered;
            ::close(fd);
        }
        return delivered ? UserMessageResult::kSuccess : UserMessageResult::kAccessDenied;
    }

private:
    QDBusConnection bus_;
    QString utmpPath_;
};

} // namespace

std::unique_ptr<Messenger> createLinuxMessenger(const QDBusConnection& sessionBus,
                                                const QString& utmpPath) {
    return std::make_unique<LinuxMessenger>(sessionBus, utmpPath);
}

QString DefaultUtmpPath() {
    return QStringLiteral(_PATH_UTMPX);
}

} // namespace zorvanta::platform
