// Saves values drawn from arbitrary bytes to a settings file (that may hold damaged lines
// before) and reads the file back: every value the save writes reads back as it was saved, and
// a save writes exactly the values its link and the user's changes call for: every other row
// reads as it did before the save.

#include "FuzzCheck.h"
#include "SettingsStore.h"
#include "sim/SimDataProtection.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>

namespace {

using namespace zorvanta::settings;

zorvanta::fuzz::GuaranteeCheck check("settings values fuzz");

// Takes the input apart from the front; past its end every byte reads as 0.
class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t byte() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
    QByteArray bytes(std::size_t count) {
        const std::size_t taken = std::min(count, bytes_.size() - position_);
        QByteArray piece(reinterpret_cast<const char*>(bytes_.data() + position_),
                         static_cast<qsizetype>(taken));
        position_ += taken;
        return piece;
    }
    // A whole number within [minimum, maximum].
    int number(int minimum, int maximum) {
        std::uint32_t drawn = 0;
        for (int i = 0; i < 4; ++i) {
            drawn = (drawn << 8U) | byte();
        }
        const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(maximum) -
                                                     static_cast<std::int64_t>(minimum)) +
                          1;
        return static_cast<int>(static_cast<std::int64_t>(minimum) +
                                static_cast<std::int64_t>(drawn % span));
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The value a holder of this row can hold, as the program hands it to a save.
SettingValue valueFor(const SettingRow& row, InputReader& input, std::uint8_t choice) {
    switch (row.type) {
    case SettingType::Integer:
    case SettingType::ActionCode:
        return input.number(row.minimum, row.maximum);
    case SettingType::Boolean:
        return (choice & 0x04U) != 0;
    case SettingType::Text:
    case SettingType::Password:
    case SettingType::ProgramPath:
        return QString::fromUtf8(input.bytes(input.byte() % 48));
    }
    return 0;
}

struct Folder {
    // A folder in memory where there is one: a save syncs the file and its folder.
    Folder()
        : folder(QDir(QStringLiteral("/dev/shm")).exists()
                     ? QStringLiteral("/dev/shm/settings-values-fuzz-XXXXXX")
                     : QDir::tempPath() + QStringLiteral("/settings-values-fuzz-XXXXXX")) {}
    QTemporaryDir folder;
    zorvanta::platform::SimDataProtection protection;
};

Folder& folder() {
    static Folder kept;
    return kept;
}

// Every row the file holds under these conditions, by name, as the three read blocks give them.
std::map<std::string_view, LoadedSetting> readEveryRow(const SettingsStore& store,
                                                       const StoreConditions& conditions) {
    std::map<std::string_view, LoadedSetting> read;
    for (const ReadWhen block : {ReadWhen::StartUp, ReadWhen::ComValues, ReadWhen::Detection}) {
        for (const LoadedSetting& loaded : store.Read(block, conditions)) {
            read.emplace(loaded.row->name, loaded);
        }
    }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check.Begin(std::span<const std::uint8_t>(data, size));
    InputReader input(check.Input());
    const std::uint8_t flags = input.byte();
    const StoreConditions conditions{(flags & 0x01U) != 0, (flags & 0x02U) != 0,
                                     (flags & 0x04U) != 0};

    const QString path = folder().folder.filePath(QStringLiteral("Zorvanta.conf"));
    QFile::remove(path);
    if ((flags & 0x08U) != 0) {
        // What an earlier version, a hand edit or a broken disk left.
        QFile before(path);
        check(before.open(QIODevice::WriteOnly), "the file before can be made");
        before.write(input.bytes(input.byte()));
    }

    SettingValues values;
    std::set<std::string_view> changed;
    for (const SettingRow& row : SettingsTable()) {
        const std::uint8_t choice = input.byte();
        if ((choice & 0x01U) == 0) {
            continue;
        }
        values.emplace(row.name, valueFor(row, input, choice));
        if ((choice & 0x02U) != 0) {
            changed.insert(row.name);
        }
    }

    SettingsStore store(path, folder().protection);
    const std::map<std::string_view, LoadedSetting> before = readEveryRow(store, conditions);
    const SaveOutcome outcome = store.Write(values, conditions, changed);
    check(outcome.written, "the save writes the file");
    check(outcome.unprotectedPasswords.empty(), "every password is protected");

    const std::map<std::string_view, LoadedSetting> read = readEveryRow(store, conditions);
    for (const SettingRow& row : SettingsTable()) {
        const bool exists = !row.oldPlatformOnly || conditions.oldPlatform;
        check(read.contains(row.name) == exists, "a read gives every row that exists", row.name);
        if (!exists) {
            continue;
        }
        const auto value = values.find(row.name);
        if (value == values.end() ||
            (!WrittenUnder(row, conditions) && !changed.contains(row.name))) {
            check(read.at(row.name).value == before.at(row.name).value,
                  "a save keeps what it must not write", row.name);
            continue;
        }
        if (row.type == SettingType::ProgramPath && std::get<QString>(value->second).isEmpty()) {
            check(!read.at(row.name).value.has_value(), "no program leaves no program name",
                  row.name);
            continue;
        }
        check(!read.at(row.name).undecryptable, "the key opens every password it sealed", row.name);
        check(read.at(row.name).value == value->second, "a value saved reads back the same",
              row.name);
    }
    return 0;
}
