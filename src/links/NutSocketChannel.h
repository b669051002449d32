#pragma once

#include "NutClient.h"

#include <chrono>
#include <memory>

namespace zorvanta::links {

// A TCP connection to a NUT server over POSIX sockets. Every connect, send and read waits at
// most the time limit, so that a server that never answers cannot hold the caller.
class NutSocketChannel final : public NutLineChannel {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{2000};

    ~NutSocketChannel() override;
    NutSocketChannel(const NutSocketChannel&) = delete;
    NutSocketChannel& operator=(const NutSocketChannel&) = delete;

    // Connects to the first address of the host that accepts within the time limit; on
    // failure, std::nullopt and the reason in words in failureText.
    static std::unique_ptr<NutSocketChannel> Connect(const QString& host, quint16 port,
                                                     std::chrono::milliseconds timeLimit,
                                                     QString& failureText);

    bool Send(QByteArrayView bytes) override;
    std::optional<QByteArray> ReadLine() override;
    QString FailureText() const override { return failureText_; }

private:
    NutSocketChannel(int descriptor, std::chrono::milliseconds timeLimit);
    bool fail(QString text);

    int descriptor_;
    std::chrono::milliseconds timeLimit_;
    ReplyLineReader reader_;
    bool broken_ = false;
    QString failureText_;
};

} // namespace zorvanta::links
