#include "SecretComparison.h"

#include <QCryptographicHash>
#include <openssl/crypto.h>

namespace zorvanta::platform {

bool SameSecret(const QString& given, const QString& expected) {
    // Comparing digests keeps the time independent of the texts' lengths too.
    const QByteArray givenDigest =
        QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray expectedDigest =
        QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    return CRYPTO_memcmp(givenDigest.constData(), expectedDigest.constData(),
                         static_cast<std::size_t>(expectedDigest.size())) == 0;
}

} // namespace zorvanta::platform
