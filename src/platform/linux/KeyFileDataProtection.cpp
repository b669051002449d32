/*
 * Seals a text with AES-256-GCM under a random key kept in a file, and opens it again. Sealing
 * reads the key file and makes one if there is none; opening only reads it, since a new key could
 * open nothing sealed before. The two directions share no state but that file, so the sealed bytes
 * carry the nonce and tag that opening needs. A failure at any step gives no value instead of a
 * partial result.
 */
#include "DataProtection.h"
#include "FileSync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvanta::platform {

namespace {

// Sealed form: format byte, nonce, cipher text, authentication tag. The format byte is also
// authenticated, so a later format cannot be mistaken for this one.
constexpr char kFormat = 1;
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// data() detaches a shared QByteArray first, so writing through this pointer cannot change another
// copy.
unsigned char* bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

// Gives nothing when the generator fails, so that the zero-filled buffer is never used as a key or
// nonce.
std::optional<QByteArray> randomBytes(int count) {
    QByteArray data(count, '\0');
    if (RAND_bytes(bytes(data), count) != 1) {
        return std::nullopt;
    }
    return data;
}

class KeyFileDataProtection final : public DataProtection {
public:
    explicit KeyFileDataProtection(QString keyFile) : keyFile_(std::move(keyFile)) {}

    // A secret of 5 UTF-8 bytes becomes 1 + 12 + 5 + 16 = 34 bytes; GCM adds no padding, so the
    // cipher text is as long as the plain text.
    std::optional<QByteArray> protect(const QString& secret) override {
        std::optional<QByteArray> key = readKey();
        if (!key) {
            key = makeKey();
        }
        // Fresh for each call: GCM loses its protection when a nonce is used twice with the same
        // key.
        const std::optional<QByteArray> nonce = randomBytes(kNonceBytes);
        if (!key || !nonce) {
            return std::nullopt;
        }
        const QByteArray plain = secret.toUtf8();
        const QByteArray header = QByteArray(1, kFormat) + *nonce;
        CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        QByteArray cipher(plain.size(), '\0');
        QByteArray tag(kTagBytes, '\0');
        int length = 0;
        int ignored = 0;
        // The order matters: cipher first, then nonce length, then key and nonce. The update
        // without an output buffer feeds the format byte in as authenticated data only, and the
        // tag exists only after the final call.
        const bool sealed =
            context &&
            EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(*key), bytes(*nonce)) == 1 &&
            EVP_EncryptUpdate(context.get(), nullptr, &ignored, bytes(header), 1) == 1 &&
            EVP_EncryptUpdate(context.get(), bytes(cipher), &length, bytes(plain),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), bytes(cipher) + length, &ignored) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
        if (!sealed) {
            return std::nullopt;
        }
        return header + cipher + tag;
    }

    std::optional<QString> unprotect(const QByteArray& sealed) override {
        // The shortest valid form is 1 + 12 + 0 + 16 = 29 bytes, an empty secret; the check also
        // keeps the cipher length below from going negative.
        if (sealed.size() < 1 + kNonceBytes + kTagBytes || sealed.at(0) != kFormat) {
            return std::nullopt;
        }
        const std::optional<QByteArray> key = readKey();
        if (!key) {
            return std::nullopt;
        }
        const QByteArray nonce = sealed.mid(1, kNonceBytes);
        // What lies between nonce and tag: of 34 sealed bytes, 34 - 1 - 12 - 16 = 5.
        const QByteArray cipher =
            sealed.mid(1 + kNonceBytes, sealed.size() - 1 - kNonceBytes - kTagBytes);
        QByteArray tag = sealed.right(kTagBytes);
        CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        QByteArray plain(cipher.size(), '\0');
        int length = 0;
        int ignored = 0;
        // Mirrors the steps of protect(), with the same authenticated format byte. The expected
        // tag must be set before the final call, which compares it and fails if key, nonce, format
        // byte, cipher text or tag differ. Until then the decrypted bytes are unverified, so plain
        // is used only after the whole chain succeeds.
        const bool opened =
            context &&
            EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(*key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &ignored, bytes(sealed), 1) == 1 &&
            EVP_DecryptUpdate(context.get(), bytes(plain), &length, bytes(cipher),
                              static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(context.get(), bytes(plain) + length, &ignored) == 1;
        if (!opened) {
            return std::nullopt;
        }
        return QString::fromUtf8(plain);
    }

private:
    std::optional<QByteArray> readKey() const {
        QFile file(keyFile_);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        // Asks for one byte more than a key has, so that a longer file shows: it gives 33 bytes
        // and is rejected, as is a shorter one.
        QByteArray key = file.read(kKeyBytes + 1);
        if (key.size() != kKeyBytes) {
            return std::nullopt;
        }
        return key;
    }

    // A new key, written whole under a temporary name and then linked into place, so that no
    // one ever reads half a key. A key file that exists but cannot be read is left alone.
    std::optional<QByteArray> makeKey() const {
        // Replacing an existing key would make everything sealed under it impossible to open.
        if (QFileInfo::exists(keyFile_)) {
            return std::nullopt;
        }
        const QString folder = QFileInfo(keyFile_).absolutePath();
        // The chmod sets mode 0700 also on a folder that was there before.
        if (!CreatePrivateFolder(folder) ||
            ::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
            return std::nullopt;
        }
        const std::optional<QByteArray> key = randomBytes(kKeyBytes);
        if (!key) {
            return std::nullopt;
        }
        // In the key's own folder, because a hard link cannot cross file systems. mkstemp
        // overwrites the six X's in place with the name it chose.
        QByteArray temporary = QFile::encodeName(keyFile_) + ".XXXXXX";
        const int descriptor = ::mkstemp(temporary.data()); // mode 0600
        if (descriptor < 0) {
            return std::nullopt;
        }
        // Synced before the link, so that the final name does not appear before the key's bytes
        // have been flushed.
        const bool written = ::write(descriptor, key->constData(), kKeyBytes) == kKeyBytes &&
                             ::fsync(descriptor) == 0;
        ::close(descriptor);
        // link fails with EEXIST when the name is taken, where rename would replace the other
        // copy's key.
        const bool linked =
            written && ::link(temporary.constData(), QFile::encodeName(keyFile_).constData()) == 0;
        // Kept now, because unlink may change errno.
        const int linkError = errno;
        ::unlink(temporary.constData());
        if (!linked) {
            // Another copy made the key first: use that one.
            return linkError == EEXIST ? readKey() : std::nullopt;
        }
        SyncFolder(folder);
        return key;
    }

    QString keyFile_;
};

} // namespace

std::unique_ptr<DataProtection> createKeyFileDataProtection(const QString& keyFile) {
    return std::make_unique<KeyFileDataProtection>(keyFile);
}

// The generic data location belongs to the user and does not depend on the application name set in
// Qt.
QString DefaultProtectionKeyFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tallorick/Zorvanta/key");
}

} // namespace zorvanta::platform
