#pragma once

#include "NutSession.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace zorvanta::nut {

// One client's byte stream as the server reads it: cut into request lines (a line ends with LF;
// a CR before the LF is dropped), each answered through the client's session, with no line
// longer than the server's limit. Knows nothing of sockets, so that any stream of bytes can be
// fed through it.
class NutConversation {
public:
    enum class Next {
        Continue,
        CloseAfterSending, // the client said LOGOUT: send the replies, then close
        CloseNow,          // a line outgrew the limit: close without sending anything more
    };
    struct Output {
        QByteArray Replies;
        Next Then = Next::Continue;
        // A request among them gave or checked a login; how many logins were wrong.
        bool ChecksLogin = false;
        int LoginsRefused = 0;
    };

    NutConversation(NutUps& ups, QString serverVersion, qsizetype maxLineLength);

    // Takes the bytes that have arrived and answers every line they complete. A line still
    // open waits for the next bytes. Once it has said to close, it answers nothing more.
    Output Receive(QByteArrayView bytes);

    bool LoggedIn() const { return session_.LoggedIn(); }

private:
    NutSession session_;
    qsizetype maxLineLength_;
    QByteArray pending_;
    bool closing_ = false;
};

} // namespace zorvanta::nut
