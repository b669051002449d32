#pragma once

#include "NutClient.h"

#include <QDeadlineTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <netdb.h>

namespace zorvanta::links {

// A TCP connection to a NUT server over POSIX sockets, encrypted by OpenSSL after STARTTLS.
// The name lookup with the connect, the handshake, and each request (its send and its whole
// reply) wait at most the time limit, so that a server that never answers, or answers without
// end, cannot hold the caller. A caller that gives up (the program closes) ends every wait
// within kAbandonCheckInterval.
class NutSocketChannel final : public NutLineChannel {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{2000};
    static constexpr std::chrono::milliseconds kAbandonCheckInterval{100};

    // Whether the caller has given up waiting; may be empty.
    using AbandonCheck = std::function<bool()>;

    ~NutSocketChannel() override;
    NutSocketChannel(const NutSocketChannel&) = delete;
    NutSocketChannel& operator=(const NutSocketChannel&) = delete;

    // Looks a host up as getaddrinfo does (and is by default).
    using NameResolver = std::function<int(const char* host, const char* service,
                                           const addrinfo* hints, addrinfo** found)>;

    // Looks the host up and connects to the first of its addresses that accepts, all within
    // the time limit; on failure, null and the reason in words in failureText.
    static std::unique_ptr<NutSocketChannel> Connect(const QString& host, quint16 port,
                                                     std::chrono::milliseconds timeLimit,
                                                     QString& failureText,
                                                     const NameResolver& resolver = ::getaddrinfo,
                                                     AbandonCheck abandoned = {});

    void BeginRequest() override;
    bool Send(QByteArrayView bytes) override;
    std::optional<QByteArray> ReadLine() override;
    QString FailureText() const override { return failureText_; }
    std::optional<QString> UpgradeToTls(const QString& host,
                                        const QString& certificateFile) override;

private:
    // What one step of a transfer came to.
    enum class Step { Moved, WantRead, WantWrite, Closed, Failed };
    struct TlsSession;

    NutSocketChannel(int descriptor, std::chrono::milliseconds timeLimit, AbandonCheck abandoned);
    bool fail(QString text);
    Step sendSome(QByteArrayView bytes, qsizetype& sent);
    Step receiveSome(char* buffer, qsizetype size, qsizetype& received);
    // Waits, within the deadline, for what the step wants; false on time-out or failure.
    bool waitForStep(Step step, const QDeadlineTimer& deadline) const;
    // A TLS step that neither moved bytes nor wants to wait, in a Step.
    Step tlsStep(int result);

    int descriptor_;
    std::chrono::milliseconds timeLimit_;
    AbandonCheck abandoned_;
    // The end of the time limit of the request under way.
    QDeadlineTimer requestDeadline_;
    // Whether the request under way has had a line of its reply.
    bool answerBegun_ = false;
    ReplyLineReader reader_;
    bool broken_ = false;
    QString failureText_;
    std::unique_ptr<TlsSession> tls_;
    // Why the last step failed, in words.
    QString stepFailure_;
};

} // namespace zorvanta::links
