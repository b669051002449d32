#pragma once

#include "HistoryReader.h"
#include "HistoryView.h"

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zorvanta::app {

// The history file as the status server's threads read it: through a read-only connection of
// their own, never through the store of the main thread. A range is read again only when the
// file changed or a new minute began; in between the same view answers every request.
class HistoryWebSource final : public notify::HistorySource {
public:
    explicit HistoryWebSource(const QString& path);

    std::shared_ptr<const notify::HistoryView> Over(notify::HistoryRange range,
                                                    std::int64_t now) const override;

private:
    struct Kept {
        std::int64_t version = 0;
        std::int64_t minute = 0;
        std::shared_ptr<const notify::HistoryView> view;
    };

    mutable history::HistoryReader reader_;
    mutable std::mutex mutex_;
    mutable std::array<std::optional<Kept>, 3> kept_;
};

// The view of one range from what the file holds.
notify::HistoryView HistoryViewOf(const history::HistoryExtract& extract,
                                  notify::HistoryRange range, std::int64_t from, std::int64_t to);

} // namespace zorvanta::app
