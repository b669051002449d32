// Runs the NUT client fuzz target without libFuzzer: every input of its seed corpus, then a
// fixed seed's worth of those inputs with random damage and of random server replies made of
// the protocol's own words, the same inputs on every run.

#include <QDir>
#include <QFile>
#include <algorithm>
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

constexpr std::size_t kMaxInputLength = 700;
constexpr int kInputCount = 4000;

// Words and bytes the reply handling treats specially.
constexpr std::array<std::string_view, 28> kPieces{"OK",
                                                   "ERR ",
                                                   "BEGIN LIST VAR ups\n",
                                                   "END LIST VAR ups\n",
                                                   "VAR ups ",
                                                   "ups.status",
                                                   "battery.charge",
                                                   "input.voltage",
                                                   "\"OL\"",
                                                   "\"1e39\"",
                                                   "\"1e400\"",
                                                   "\"230.0\"",
                                                   "FEATURE-NOT-CONFIGURED",
                                                   "ACCESS-DENIED",
                                                   "DATA-STALE",
                                                   "\"",
                                                   "\\",
                                                   " ",
                                                   "\t",
                                                   "\r",
                                                   "\n",
                                                   "\r\n",
                                                   std::string_view("\0", 1),
                                                   "OK STARTTLS\n",
                                                   "VAR other ",
                                                   "\xC3\xA4",
                                                   "\xFF",
                                                   "BEGIN LIST VAR other\n"};

Bytes readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray content = file.readAll();
    return {content.begin(), content.end()};
}

std::vector<Bytes> seedCorpus() {
    const QDir directory(QStringLiteral(NUT_CLIENT_CORPUS));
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

    Bytes pieces() {
        Bytes bytes{static_cast<std::uint8_t>(engine_())};
        const std::size_t count = below(60);
        for (std::size_t i = 0; i < count && bytes.size() < kMaxInputLength; ++i) {
            const std::string_view piece = kPieces[below(kPieces.size())];
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        return bytes;
    }

    Bytes damaged(Bytes bytes) {
        const std::size_t damageCount = 1 + below(8);
        for (std::size_t i = 0; i < damageCount; ++i) {
            const std::size_t pos = below(bytes.size() + 1);
            switch (below(5)) {
            case 0:
                if (pos < bytes.size()) {
                    bytes[pos] = static_cast<std::uint8_t>(engine_());
                }
                break;
            case 1: {
                const std::string_view piece = kPieces[below(kPieces.size())];
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos), piece.begin(),
                             piece.end());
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
                const Bytes copy(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
                bytes.insert(bytes.end(), copy.begin(), copy.end());
                break;
            }
            }
        }
        bytes.resize(std::min(bytes.size(), kMaxInputLength));
        return bytes;
    }

    std::mt19937 engine_{20270101};
    std::vector<Bytes> seeds_;
};

TEST(NutClientFuzzReplay, SeedCorpusKeepsTheGuarantees) {
    const std::vector<Bytes> corpus = seedCorpus();
    ASSERT_FALSE(corpus.empty());
    for (const Bytes& input : corpus) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

TEST(NutClientFuzzReplay, PseudoRandomInputsKeepTheGuarantees) {
    InputSource inputs(seedCorpus());
    for (int i = 0; i < kInputCount; ++i) {
        const Bytes input = inputs.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
