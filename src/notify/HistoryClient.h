#pragma once

#include "HistoryView.h"

#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace zorvanta::notify {

// Where the status server of another program on this machine (the service's) answers
// "/api/history", and its login; User empty: it asks for none.
struct HistoryServer {
    QString Host;
    std::uint16_t Port = 0;
    QString User;
    QString Password;

    bool operator==(const HistoryServer&) const = default;
};

// The view that "/api/history" sent as JSON (BuildHistoryJson); empty when the text is not
// one.
std::optional<HistoryView> ParseHistoryJson(QByteArrayView json);

// The longest reply taken: the JSON of 720 columns is about 120 kB.
inline constexpr std::size_t kMostHistoryBytes = 4 * 1024 * 1024;

// Asks server for the range, waiting at most `limit` in all; the view, or why there is none.
std::variant<HistoryView, QString> FetchHistory(const HistoryServer& server, HistoryRange range,
                                                std::chrono::milliseconds limit);

} // namespace zorvanta::notify
