/*
 * Turns a folder of seed files and a list of words into an endless, repeatable stream of inputs
 * for a fuzz target. The files are read into memory first; each call of next() then either strings
 * words together or damages a copy of one seed. Both ways draw from one engine, so a draw added or
 * moved changes the inputs that follow.
 */
#pragma once

// What the seeded replays of the fuzz targets share: the seed corpus read from its folder, and
// a source of inputs made from it, with random damage, or from the target's own words, the
// same inputs on every run.

#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <string_view>
#include <vector>

namespace zorvanta::fuzz {

using Bytes = std::vector<std::uint8_t>;

inline std::vector<Bytes> ReadCorpus(const QString& folder) {
    const QDir directory(folder);
    std::vector<Bytes> inputs;
    // Sorted by name, because seeds are picked by index and another order would change the
    // replayed inputs.
    for (const QString& name : directory.entryList(QDir::Files, QDir::Name)) {
        QFile file(directory.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray content = file.readAll();
        inputs.emplace_back(content.begin(), content.end());
    }
    return inputs;
}

class ReplayInputs {
public:
    // Seeds and pieces both need at least one element, since below() takes a remainder by their
    // count. The pieces are only viewed, so the caller's array must outlive this object.
    ReplayInputs(std::vector<Bytes> seeds, std::span<const std::string_view> pieces,
                 std::size_t maxLength, std::uint32_t seed)
        : seeds_(std::move(seeds)), pieces_(pieces), maxLength_(maxLength), engine_(seed) {}

    Bytes next() { return below(2) == 0 ? fromPieces() : damaged(seeds_[below(seeds_.size())]); }

private:
    // The standard fixes the sequence of mt19937, so a plain remainder gives the same numbers with
    // every library, which std::uniform_int_distribution does not promise.
    std::size_t below(std::size_t bound) { return engine_() % bound; }

    std::string_view piece() { return pieces_[below(pieces_.size())]; }

    Bytes fromPieces() {
        Bytes bytes{static_cast<std::uint8_t>(engine_())};
        const std::size_t count = below(60);
        for (std::size_t i = 0; i < count && bytes.size() < maxLength_; ++i) {
            const std::string_view words = piece();
            bytes.insert(bytes.end(), words.begin(), words.end());
        }
        return bytes;
    }

    Bytes damaged(Bytes bytes) {
        const std::size_t damageCount = 1 + below(8);
        for (std::size_t i = 0; i < damageCount; ++i) {
            // May be one past the last byte: an insertion there appends, while overwriting and
            // erasing do nothing.
            const std::size_t pos = below(bytes.size() + 1);
            switch (below(5)) {
            case 0:
                if (pos < bytes.size()) {
                    bytes[pos] = static_cast<std::uint8_t>(engine_());
                }
                break;
            case 1: {
                const std::string_view words = piece();
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos), words.begin(),
                             words.end());
                break;
            }
            case 2:
                if (pos < bytes.size()) {
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pos));
                }
                break;
            case 3:
                bytes.resize(std::max<std::size_t>(pos, 1));
                break;
            default: {
                // Repeats the tail: position 3 in "abcde" gives "abcdede". The copy is needed
                // because insert() must not read from the vector it is growing.
                const Bytes copy(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
                bytes.insert(bytes.end(), copy.begin(), copy.end());
                break;
            }
            }
        }
        bytes.resize(std::min(bytes.size(), maxLength_));
        return bytes;
    }

    std::vector<Bytes> seeds_;
    std::span<const std::string_view> pieces_;
    std::size_t maxLength_;
    std::mt19937 engine_;
};

} // namespace zorvanta::fuzz
