#pragma once

#include "HistoryView.h"
#include "StatusPage.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <optional>
#include <string>
#include <string_view>

namespace zorvanta::notify {

inline constexpr auto kHistoryPagePath = "/history";
inline constexpr auto kHistoryApiPath = "/api/history";

// The history as JSON (docs/http-server.md): the range, its columns and its outages, times in
// ISO 8601 UTC.
std::string BuildHistoryJson(const HistoryView& view);

// The history page: the chart of the range as SVG, drawn here so that the page needs no
// script, and the table of its outages; times in `zone`.
QString BuildHistoryPage(const HistoryView& view, const QLocale& locale, const QTimeZone& zone);

// Whether path is one of the history's.
bool IsHistoryPath(std::string_view path);

// The answer to a request for "/history" or "/api/history", behind the page's login. range is
// the query's "range" value, absent when the query has none (then "24h").
HttpReply AnswerHistory(std::string_view path, const std::optional<std::string>& range,
                        const std::optional<BasicCredentials>& credentials,
                        const HttpPageSettings& settings, const HistorySource* source,
                        std::int64_t now, const QLocale& locale, const QTimeZone& zone);

} // namespace zorvanta::notify
