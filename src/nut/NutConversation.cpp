/*
 * Collects incoming bytes into whole lines, hands each to the session, and gathers the replies,
 * login checks and next step into one Output. An unfinished line waits in pending_ for the next
 * call. Once closing_ is set it stays set, and later bytes are dropped unread.
 */
#include "NutConversation.h"

namespace zorvanta::nut {

NutConversation::NutConversation(NutUps& ups, QString serverVersion, qsizetype maxLineLength)
    : session_(ups, std::move(serverVersion)), maxLineLength_(maxLineLength) {}

NutConversation::Output NutConversation::Receive(QByteArrayView bytes) {
    Output output;
    if (closing_) {
        output.Then = Next::CloseNow;
        return output;
    }
    pending_.append(bytes);
    qsizetype lineStart = 0;
    qsizetype lineEnd = 0;
    while ((lineEnd = pending_.indexOf('\n', lineStart)) >= 0) {
        QByteArrayView request = QByteArrayView(pending_).sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (request.endsWith('\r')) {
            request.chop(1);
        }
        if (request.size() > maxLineLength_) {
            closing_ = true;
            // The fresh Output also drops replies already gathered from earlier lines in this
            // call.
            return {{}, Next::CloseNow};
        }
        const NutAnswer answer = session_.Answer(request);
        output.Replies += answer.Text;
        output.ChecksLogin = output.ChecksLogin || answer.ChecksLogin;
        output.LoginsRefused += answer.LoginRefused ? 1 : 0;
        if (answer.CloseAfter) {
            closing_ = true;
            output.Then = Next::CloseAfterSending;
            return output;
        }
    }
    // Removed only after the loop, because request is a view into pending_. "A\nB" leaves "B"
    // waiting.
    pending_.remove(0, lineStart);
    // A line not yet ended may still get the CR that goes before its LF.
    if (pending_.size() > maxLineLength_ + 1) {
        closing_ = true;
        return {{}, Next::CloseNow};
    }
    return output;
}

} // namespace zorvanta::nut
