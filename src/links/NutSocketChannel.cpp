/*
 * Carries lines to and from a NUT server over one non-blocking TCP socket, in clear or through
 * OpenSSL. Connect looks the name up on a detached thread, tries the addresses in turn and gives
 * the first open socket to a new channel. For each request BeginRequest sets the deadline, then
 * Send and ReadLine loop over single steps that move bytes or tell what they wait for. The waits
 * go through poll in short slices, so that a caller who gives up is noticed. UpgradeToTls fills
 * tls_, and the same steps then run through it. The first failure leaves the channel broken for
 * good.
 */
#include "NutSocketChannel.h"

#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zorvanta::links {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The oldest error OpenSSL queued on this thread, in words, and the queue emptied.
QString tlsErrorText() {
    // ERR_get_error takes the oldest entry off the queue. The rest are cleared as well, because a
    // leftover entry would mislead the next SSL_get_error on this thread.
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) {
        return QStringLiteral("unknown TLS error");
    }
    // ERR_error_string_n cuts the text to the buffer and ends it with a null, so a longer message
    // is shortened to 255 characters.
    std::array<char, 256> text{};
    ERR_error_string_n(error, text.data(), text.size());
    return QString::fromLatin1(text.data());
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the server has gone
// and would end the whole program. While one of these lives, SIGPIPE is held back on this
// thread, and one raised meanwhile is taken and dropped; the write fails with EPIPE instead.
class SigpipeHeldBack {
public:
    SigpipeHeldBack() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before this object was made belongs to someone else, so the
        // destructor must leave it in place.
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeHeldBack() {
        sigset_t pending;
        sigpending(&pending);
        if (!alreadyPending_ && sigismember(&pending, SIGPIPE) == 1) {
            // A zero time limit makes sigtimedwait take the pending signal without waiting. It
            // must be taken before the old mask comes back, or unblocking would deliver it.
            const timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool alreadyPending_ = false;
};

using AbandonCheck = NutSocketChannel::AbandonCheck;

// How long one wait may last before the caller is asked again whether it has given up.
std::chrono::milliseconds nextSlice(const QDeadlineTimer& deadline, const AbandonCheck& abandoned) {
    // An expired deadline gives 0, so poll looks once and returns. With a check interval of 100
    // ms, 1950 ms left gives a slice of 100 ms and 50 ms left gives 50 ms; without an abandon
    // check the slice is the whole remaining time.
    const std::chrono::milliseconds remaining(std::max<qint64>(deadline.remainingTime(), 0));
    return abandoned ? std::min(remaining, NutSocketChannel::kAbandonCheckInterval) : remaining;
}

// Waits until the descriptor is ready for the events or the deadline passes; false on
// time-out (ETIMEDOUT), the caller giving up (ECANCELED) or failure (errno tells).
bool waitFor(int descriptor, short events, const QDeadlineTimer& deadline,
             const AbandonCheck& abandoned) {
    for (;;) {
        // The check comes before every poll, so a caller who has already given up gets ECANCELED
        // even when the descriptor is ready.
        if (abandoned && abandoned()) {
            errno = ECANCELED;
            return false;
        }
        pollfd entry{descriptor, events, 0};
        const int ready =
            ::poll(&entry, 1, static_cast<int>(nextSlice(deadline, abandoned).count()));
        // Ready also covers an error or a hang-up on the socket, which poll reports unasked; the
        // caller's next socket call then finds out what happened.
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            if (deadline.hasExpired()) {
                errno = ETIMEDOUT;
                return false;
            }
            // Only the slice ran out, not the deadline: go round to ask the caller again.
            continue;
        }
        // A signal that interrupts poll is no failure. The loop starts again with a slice worked
        // out from the time still left, so interruptions do not lengthen the wait.
        if (errno != EINTR) {
            return false;
        }
    }
}

// A wait that failed, in words.
QString waitFailureText(int error, const QString& timedOut) {
    // ETIMEDOUT and ECANCELED are the values waitFor sets itself. The caller words the time-out,
    // since only it knows what was awaited.
    if (error == ETIMEDOUT) {
        return timedOut;
    }
    if (error == ECANCELED) {
        return QStringLiteral("the wait for the server was given up");
    }
    return QStringLiteral("connection lost: ") + systemError(error);
}

// Connects a non-blocking socket to one address within the deadline; the socket or -1.
int connectTo(const addrinfo& address, const QDeadlineTimer& deadline,
              const AbandonCheck& abandoned, int& error) {
    // The socket is non-blocking from the start, so that connect returns at once and the waiting
    // is left to poll, which keeps the deadline. SOCK_CLOEXEC keeps the descriptor out of programs
    // this process starts.
    const int descriptor = ::socket(
        address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (descriptor < 0) {
        error = errno;
        return -1;
    }
    if (::connect(descriptor, address.ai_addr, address.ai_addrlen) == 0) {
        return descriptor;
    }
    error = errno;
    // EINPROGRESS means the connection is still being made. The socket turns writable when the
    // attempt ends, whether well or badly, so SO_ERROR must be read to learn which: 0 is a
    // connection, any other value is the errno of the failure.
    if (error == EINPROGRESS) {
        if (waitFor(descriptor, POLLOUT, deadline, abandoned)) {
            socklen_t length = sizeof error;
            ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                return descriptor;
            }
        } else {
            error = errno;
        }
    }
    ::close(descriptor);
    return -1;
}

// A name lookup that may outlive its caller: the thread that runs it keeps it until the
// lookup ends, and frees what it found when the caller has gone.
struct PendingLookup {
    // Runs when the last of the two owners, the lookup thread and the caller, lets go, so the
    // address list is freed exactly once and not while the caller still walks it.
    ~PendingLookup() {
        if (addresses != nullptr) {
            ::freeaddrinfo(addresses);
        }
    }

    // Guards the fields below while the thread may still write them. Once done is true the thread
    // changes nothing more, and Connect reads them without the lock.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int result = EAI_AGAIN;
    addrinfo* addresses = nullptr;
};

// getaddrinfo has no time limit of its own: with the DNS server away it takes many seconds.
// It runs on a thread of its own, which is left to end by itself when the deadline comes
// first or the caller gives up. The lookup when it ended in time, else null.
std::shared_ptr<PendingLookup> lookUp(const NutSocketChannel::NameResolver& resolver,
                                      const QByteArray& host, const QByteArray& service,
                                      const QDeadlineTimer& deadline,
                                      const AbandonCheck& abandoned) {
    auto lookup = std::make_shared<PendingLookup>();
    try {
        // The thread holds copies of the lookup, the resolver and both strings, because it may
        // still be running when the caller's own have gone.
        std::thread([lookup, resolver, host, service] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int result = resolver(host.constData(), service.constData(), &hints, &found);
            // The lock is taken only after the resolver returns, so a slow lookup does not hold up
            // the waiting caller. The result and the addresses are set before the lock is
            // released, so whoever sees done sees them complete.
            const std::lock_guard lock(lookup->mutex);
            lookup->result = result;
            lookup->addresses = result == 0 ? found : nullptr;
            lookup->done = true;
            lookup->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    // Declared after lookup, so on giving up the mutex is unlocked before this reference to its
    // owner is dropped.
    std::unique_lock lock(lookup->mutex);
    for (;;) {
        // The predicate catches a lookup that ended before the wait began and ignores spurious
        // wake-ups.
        if (lookup->ended.wait_for(lock, nextSlice(deadline, abandoned),
                                   [&] { return lookup->done; })) {
            return lookup;
        }
        if (deadline.hasExpired() || (abandoned && abandoned())) {
            return nullptr;
        }
    }
}

bool isAddressLiteral(const QByteArray& host) {
    // Sixteen bytes, enough for an IPv6 address and so for an IPv4 one too. The parsed address is
    // thrown away; only whether the text parses counts.
    std::array<unsigned char, sizeof(in6_addr)> address{};
    return ::inet_pton(AF_INET, host.constData(), address.data()) == 1 ||
           ::inet_pton(AF_INET6, host.constData(), address.data()) == 1;
}

// Names the host in the handshake (SNI), so that a server of several names picks the right
// certificate. OpenSSL's macro for it casts the name in the old style.
bool sendServerName(SSL* connection, const QByteArray& hostName) {
    // SSL_ctrl takes a pointer to writable memory, so it gets a copy rather than the caller's
    // constant bytes.
    QByteArray name = hostName;
    return SSL_ctrl(connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    name.data()) == 1;
}

} // namespace

// Owns the OpenSSL context and connection but not the socket: SSL_set_fd leaves the descriptor for
// the channel to close. Both pointers may still be null when setting up fails halfway.
struct NutSocketChannel::TlsSession {
    ~TlsSession() {
        if (connection != nullptr) {
            // A goodbye is sent only after a finished handshake; before that there is no session
            // to end.
            if (established) {
                // A close_notify for a polite end; the answer is not awaited.
                const SigpipeHeldBack heldBack;
                SSL_shutdown(connection);
                ERR_clear_error();
            }
            SSL_free(connection);
        }
        SSL_CTX_free(context);
    }

    SSL_CTX* context = nullptr;
    SSL* connection = nullptr;
    bool established = false;
};

NutSocketChannel::NutSocketChannel(int descriptor, std::chrono::milliseconds timeLimit,
                                   AbandonCheck abandoned)
    : descriptor_(descriptor), timeLimit_(timeLimit), abandoned_(std::move(abandoned)),
      requestDeadline_(timeLimit) {}

NutSocketChannel::~NutSocketChannel() {
    // The session goes first, because its close_notify is still written to the descriptor that is
    // closed next.
    tls_.reset();
    ::close(descriptor_);
}

std::unique_ptr<NutSocketChannel> NutSocketChannel::Connect(const QString& host, quint16 port,
                                                            std::chrono::milliseconds timeLimit,
                                                            QString& failureText,
                                                            const NameResolver& resolver,
                                                            AbandonCheck abandoned) {
    const QDeadlineTimer deadline(timeLimit);
    const std::shared_ptr<PendingLookup> lookup =
        lookUp(resolver, host.toUtf8(), QByteArray::number(port), deadline, abandoned);
    // Null means there is no result to read; the thread may still be running and then cleans up by
    // itself.
    if (!lookup) {
        failureText =
            abandoned && abandoned()
                ? QStringLiteral("cannot find %1: the lookup was given up").arg(host)
                : QStringLiteral("cannot find %1: the name lookup did not end in time").arg(host);
        return nullptr;
    }
    if (lookup->result != 0) {
        failureText = QStringLiteral("cannot find %1: %2")
                          .arg(host, QString::fromLocal8Bit(::gai_strerror(lookup->result)));
        return nullptr;
    }
    // Each address that fails overwrites this, so the message gives the reason of the last one
    // tried.
    int error = ETIMEDOUT;
    int descriptor = -1;
    // All addresses share one deadline. If the first uses up the time, the waits for later ones
    // end at their first poll.
    for (const addrinfo* address = lookup->addresses; address != nullptr && descriptor < 0;
         address = address->ai_next) {
        descriptor = connectTo(*address, deadline, abandoned, error);
    }
    if (descriptor < 0) {
        failureText = QStringLiteral("cannot connect to %1 port %2: %3")
                          .arg(host)
                          .arg(port)
                          .arg(systemError(error));
        return nullptr;
    }
    return std::unique_ptr<NutSocketChannel>(
        new NutSocketChannel(descriptor, timeLimit, std::move(abandoned)));
}

// Marks the channel as unusable and keeps the reason for FailureText. Send, ReadLine and
// UpgradeToTls stop at once when broken_ is set, so the first reason is not overwritten. It
// returns false so that Send can return its result directly.
bool NutSocketChannel::fail(QString text) {
    broken_ = true;
    failureText_ = std::move(text);
    return false;
}

// Turns the outcome of an SSL call that did not succeed into a Step. The caller must have cleared
// the OpenSSL error queue and errno just before that call, since both are read here and an old
// entry would be taken for the new failure.
NutSocketChannel::Step NutSocketChannel::tlsStep(int result) {
    const int error = SSL_get_error(tls_->connection, result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Step::Closed;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
            // Without an errno the server closed the connection without a TLS goodbye.
            if (errno == 0) {
                return Step::Closed;
            }
            stepFailure_ = QStringLiteral("connection lost: ") + systemError(errno);
            return Step::Failed;
        }
        break;
    case SSL_ERROR_SSL:
        // OpenSSL 3 reports a connection closed without close_notify as this protocol error; it is
        // treated like any other close.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return Step::Closed;
        }
        break;
    default:
        break;
    }
    stepFailure_ = QStringLiteral("TLS failed: ") + tlsErrorText();
    return Step::Failed;
}

// Tries once to send and does not wait. On Moved, sent holds the count, which may be less than
// asked for; on any other step it is left alone.
NutSocketChannel::Step NutSocketChannel::sendSome(QByteArrayView bytes, qsizetype& sent) {
    if (tls_) {
        const SigpipeHeldBack heldBack;
        ERR_clear_error();
        errno = 0;
        std::size_t written = 0;
        if (SSL_write_ex(tls_->connection, bytes.data(), static_cast<std::size_t>(bytes.size()),
                         &written) == 1) {
            sent = static_cast<qsizetype>(written);
            return Step::Moved;
        }
        // SSL_write_ex returns 0 for every failure, so that is the result to look up. It is looked
        // up while errno and the error queue are still those of this call.
        return tlsStep(0);
    }
    // MSG_NOSIGNAL makes a vanished server show up as EPIPE rather than SIGPIPE, so the plain path
    // needs no SigpipeHeldBack.
    const ssize_t written =
        ::send(descriptor_, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
    if (written >= 0) {
        sent = written;
        return Step::Moved;
    }
    if (errno == EAGAIN || errno == EINTR) {
        return Step::WantWrite;
    }
    stepFailure_ = QStringLiteral("connection lost: ") + systemError(errno);
    return Step::Failed;
}

// The reading counterpart of sendSome: one try without waiting, with received set only on Moved.
NutSocketChannel::Step NutSocketChannel::receiveSome(char* buffer, qsizetype size,
                                                     qsizetype& received) {
    if (tls_) {
        const SigpipeHeldBack heldBack;
        ERR_clear_error();
        errno = 0;
        std::size_t read = 0;
        if (SSL_read_ex(tls_->connection, buffer, static_cast<std::size_t>(size), &read) == 1) {
            received = static_cast<qsizetype>(read);
            return Step::Moved;
        }
        return tlsStep(0);
    }
    const ssize_t read = ::recv(descriptor_, buffer, static_cast<size_t>(size), 0);
    if (read > 0) {
        received = read;
        return Step::Moved;
    }
    // On a stream socket, 0 bytes means that the server has ended its side, not that nothing has
    // come yet; the latter is EAGAIN.
    if (read == 0) {
        return Step::Closed;
    }
    if (errno == EAGAIN || errno == EINTR) {
        return Step::WantRead;
    }
    stepFailure_ = QStringLiteral("connection lost: ") + systemError(errno);
    return Step::Failed;
}

bool NutSocketChannel::waitForStep(Step step, const QDeadlineTimer& deadline) const {
    return waitFor(descriptor_, step == Step::WantWrite ? POLLOUT : POLLIN, deadline, abandoned_);
}

void NutSocketChannel::BeginRequest() {
    // The limit starts afresh for each request, and the waits of Send and ReadLine draw on it
    // together: with 2000 ms, 300 ms spent waiting to send leaves 1700 ms for the reply.
    requestDeadline_ = QDeadlineTimer(timeLimit_);
    answerBegun_ = false;
}

bool NutSocketChannel::Send(QByteArrayView bytes) {
    if (broken_) {
        return false;
    }
    const QDeadlineTimer& deadline = requestDeadline_;
    while (!bytes.isEmpty()) {
        qsizetype sent = 0;
        const Step step = sendSome(bytes, sent);
        switch (step) {
        case Step::Moved:
            // The bytes are moved on only after a successful step. After a wait the same range is
            // offered again, as OpenSSL demands when a write is repeated.
            bytes = bytes.sliced(sent);
            break;
        // Over TLS a write can need a read first, and a read a write, so both loops handle both
        // wishes.
        case Step::WantRead:
        case Step::WantWrite:
            if (!waitForStep(step, deadline)) {
                return fail(errno == ECANCELED ? waitFailureText(errno, {})
                                               : QStringLiteral("the server takes nothing more: ") +
                                                     systemError(errno));
            }
            break;
        case Step::Closed:
            return fail(QStringLiteral("the server closed the connection"));
        case Step::Failed:
            return fail(stepFailure_);
        }
    }
    return true;
}

std::optional<QByteArray> NutSocketChannel::ReadLine() {
    if (broken_) {
        return std::nullopt;
    }
    const QDeadlineTimer& deadline = requestDeadline_;
    std::array<char, 4096> buffer{};
    for (;;) {
        // One receive may bring several lines, so those already held are handed out before the
        // socket is touched again.
        if (std::optional<QByteArray> line = reader_.NextLine()) {
            answerBegun_ = true;
            return line;
        }
        // The lines that came whole before a refused one are read first.
        if (reader_.Refused()) {
            fail(QStringLiteral("the peer is no NUT server: ") + LineFaultText(reader_.Fault()));
            return std::nullopt;
        }
        qsizetype received = 0;
        // Reading comes before waiting, because OpenSSL may hold decrypted bytes that poll on the
        // socket cannot see.
        const Step step = receiveSome(buffer.data(), buffer.size(), received);
        switch (step) {
        case Step::Moved:
            reader_.Receive(QByteArrayView(buffer.data(), received));
            break;
        case Step::WantRead:
        case Step::WantWrite:
            if (!waitForStep(step, deadline)) {
                fail(waitFailureText(
                    errno, answerBegun_ ? QStringLiteral("the server did not finish its answer "
                                                         "in time")
                                        : QStringLiteral("the server did not answer in time")));
                return std::nullopt;
            }
            break;
        case Step::Closed:
            fail(QStringLiteral("the server closed the connection"));
            return std::nullopt;
        case Step::Failed:
            fail(stepFailure_);
            return std::nullopt;
        }
    }
}

std::optional<QString> NutSocketChannel::UpgradeToTls(const QString& host,
                                                      const QString& certificateFile) {
    if (broken_) {
        return failureText_;
    }
    // Bytes sent after the server's agreement and before the handshake would be taken as if
    // they had come encrypted: whoever sent them may sit between us and the server.
    if (reader_.HoldsUnread()) {
        fail(QStringLiteral("the server sent more than its agreement to TLS"));
        return failureText_;
    }
    ERR_clear_error();
    auto session = std::make_unique<TlsSession>();
    // From here until the move into tls_, the session is owned locally, so each early return frees
    // what was set up so far.
    session->context = SSL_CTX_new(TLS_client_method());
    if (session->context == nullptr) {
        fail(QStringLiteral("cannot set up TLS: ") + tlsErrorText());
        return failureText_;
    }
    SSL_CTX_set_min_proto_version(session->context, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a client ends the handshake when the certificate does not verify. These
    // settings must precede SSL_new, which copies them from the context into the connection.
    SSL_CTX_set_verify(session->context, SSL_VERIFY_PEER, nullptr);
    if (certificateFile.isEmpty()) {
        SSL_CTX_set_default_verify_paths(session->context);
    } else {
        if (SSL_CTX_load_verify_locations(
                session->context, QFile::encodeName(certificateFile).constData(), nullptr) != 1) {
            fail(QStringLiteral("cannot read the trusted certificates in %1: %2")
                     .arg(certificateFile, tlsErrorText()));
            return failureText_;
        }
        // The file may hold the server's own certificate rather than its authority's.
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(session->context),
                                    X509_V_FLAG_PARTIAL_CHAIN);
    }
    session->connection = SSL_new(session->context);
    if (session->connection == nullptr || SSL_set_fd(session->connection, descriptor_) != 1) {
        fail(QStringLiteral("cannot set up TLS: ") + tlsErrorText());
        return failureText_;
    }
    const QByteArray hostName = host.toUtf8();
    // A literal address is compared with the IP addresses in the certificate, and a name with its
    // host names. SNI carries only names, so none is sent for an address.
    const bool named = isAddressLiteral(hostName)
                           ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session->connection),
                                                           hostName.constData()) == 1
                           : SSL_set1_host(session->connection, hostName.constData()) == 1 &&
                                 sendServerName(session->connection, hostName);
    if (!named) {
        fail(QStringLiteral("cannot check the server's certificate for %1: %2")
                 .arg(host, tlsErrorText()));
        return failureText_;
    }
    // The session must be in place before the handshake, since tlsStep looks at tls_. It stays
    // unestablished until SSL_connect succeeds.
    tls_ = std::move(session);

    // The handshake has a time limit of its own, apart from that of the request that agreed on
    // TLS.
    const QDeadlineTimer deadline(timeLimit_);
    for (;;) {
        const SigpipeHeldBack heldBack;
        ERR_clear_error();
        errno = 0;
        // After a wait the same call is repeated, and OpenSSL carries on where the handshake
        // stopped.
        const int result = SSL_connect(tls_->connection);
        if (result == 1) {
            tls_->established = true;
            return std::nullopt;
        }
        // Kept so that a refused certificate is reported with its own reason; the step alone would
        // give only a general TLS failure.
        const long verification = SSL_get_verify_result(tls_->connection);
        const Step step = tlsStep(result);
        if (step == Step::WantRead || step == Step::WantWrite) {
            if (waitForStep(step, deadline)) {
                continue;
            }
            fail(waitFailureText(
                errno, QStringLiteral("the server did not finish the TLS handshake in time")));
        } else if (verification != X509_V_OK) {
            fail(QStringLiteral("the server's certificate is not trusted: ") +
                 QString::fromLatin1(X509_verify_cert_error_string(verification)));
        } else if (step == Step::Closed) {
            fail(QStringLiteral("the server closed the connection during the TLS handshake"));
        } else {
            fail(stepFailure_);
        }
        return failureText_;
    }
}

} // namespace zorvanta::links
