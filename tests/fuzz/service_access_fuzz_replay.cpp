// Runs the service access fuzz target without libFuzzer: every input of its seed corpus, then a
// fixed seed's worth of those inputs with random damage and of random files made of the file's
// own names and characters, the same inputs on every run.

#include <QDir>
#include <QFile>
#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxInputLength = 600;
constexpr int kInputCount = 40'000;

// Names, addresses and bytes the parser treats specially.
constexpr std::array<std::string_view, 26> kPieces{"host=",       "port=",     "ups=",
                                                   "user=",       "password=", "127.0.0.1",
                                                   "::1",         "127.1.2.3", "::ffff:127.0.0.1",
                                                   "192.168.1.2", "3493",      "65536",
                                                   "0",           "=",         "#",
                                                   " ",           "\t",        "\r",
                                                   "\n",          "\r\n",      "zorvanta",
                                                   "\xC3\xA4",    "\xFF",      "\0",
                                                   "-1",          "localhost"};

Bytes readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray content = file.readAll();
    return {content.begin(), content.end()};
}

std::vector<Bytes> seedCorpus() {
    const QDir directory(QStringLiteral(SERVICE_ACCESS_CORPUS));
    std::vector<Bytes> inputs;
    for (const QString& name : directory.entryList(QDir::Files, QDir::Name)) {
        inputs.push_back(readFile(directory.filePath(name)));
    }
    return inputs;
}

class InputSource {
public:
    explicit InputSource(std::vector<Bytes> seeds) : seeds_(std::move(seeds)) {}

    Bytes next() { return below(2) == 0 ? pieces() : damaged(seeds_[below(seeds_.size())]); }

private:
    std::size_t below(std::size_t bound) { return engine_() % bound; }

    void insertPiece(Bytes& bytes, std::size_t pos) {
        const std::string_view piece = kPieces[below(kPieces.size())];
        // "\0" is one byte long, not empty.
        const std::size_t length = piece.empty() ? 1 : piece.size();
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos), piece.data(),
                     piece.data() + length);
    }

    Bytes pieces() {
        Bytes bytes;
        const std::size_t count = below(40);
        for (std::size_t i = 0; i < count && bytes.size() < kMaxInputLength; ++i) {
            insertPiece(bytes, bytes.size());
        }
        return bytes;
    }

    Bytes damaged(Bytes bytes) {
        const std::size_t damageCount = 1 + below(6);
        for (std::size_t i = 0; i < damageCount; ++i) {
            const std::size_t pos = below(bytes.size() + 1);
            switch (below(4)) {
            case 0:
                if (pos < bytes.size()) {
                    bytes[pos] = static_cast<std::uint8_t>(engine_());
                }
                break;
            case 1:
                insertPiece(bytes, pos);
                break;
            case 2:
                if (pos < bytes.size()) {
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pos));
                }
                break;
            default:
                bytes.resize(pos);
                break;
            }
        }
        bytes.resize(std::min(bytes.size(), kMaxInputLength));
        return bytes;
    }

    std::mt19937 engine_{20270101};
    std::vector<Bytes> seeds_;
};

TEST(ServiceAccessFuzzReplay, TheSeedCorpusKeepsTheGuarantees) {
    const std::vector<Bytes> seeds = seedCorpus();
    ASSERT_FALSE(seeds.empty());
    for (const Bytes& input : seeds) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

TEST(ServiceAccessFuzzReplay, PseudoRandomInputsKeepTheGuarantees) {
    InputSource inputs(seedCorpus());
    for (int i = 0; i < kInputCount; ++i) {
        const Bytes input = inputs.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
