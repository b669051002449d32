// The per-user services behind the settings: the key file that protects stored passwords, and
// the autostart file that starts the program at logon.
#include "AutostartEntry.h"
#include "DataProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zorvanta::platform;

namespace {

mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

class KeyFileTest : public ::testing::Test {
protected:
    QString keyFile(const char* user = "me") const {
        return folder.filePath(
            QStringLiteral("%1/Tallorick/Zorvanta/key").arg(QLatin1String(user)));
    }

    QTemporaryDir folder;
    std::unique_ptr<DataProtection> mine = createKeyFileDataProtection(keyFile());
};

TEST_F(KeyFileTest, APasswordComesBackAndIsNotInItsProtectedBytes) {
    const QString password = QStringLiteral("correct horse \u00e9\u00e8 battery");
    const std::optional<QByteArray> sealed = mine->protect(password);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_FALSE(sealed->contains(password.toUtf8()));
    EXPECT_FALSE(sealed->contains("horse"));
    EXPECT_EQ(mine->unprotect(*sealed), password);
    // Each protection takes a new nonce, so equal passwords do not give equal bytes.
    EXPECT_NE(mine->protect(password), sealed);
    // The empty password is protected like any other.
    const std::optional<QByteArray> empty = mine->protect(QString());
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(mine->unprotect(*empty), QString());
}

TEST_F(KeyFileTest, TheKeyIsMadeOnFirstUseForThisUserOnly) {
    ASSERT_FALSE(QFile::exists(keyFile()));
    ASSERT_TRUE(mine->protect(QStringLiteral("x")).has_value());
    EXPECT_EQ(QFileInfo(keyFile()).size(), 32);
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(keyFile()).absolutePath()), 0700u);
    // Later protections keep the same key.
    const QByteArray key = [&] {
        QFile file(keyFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const std::optional<QByteArray> sealed = mine->protect(QStringLiteral("y"));
    QFile again(keyFile());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), key);
    EXPECT_EQ(mine->unprotect(*sealed), QStringLiteral("y"));
}

TEST_F(KeyFileTest, BytesThatAreNotOursGiveNothing) {
    const QByteArray sealed = *mine->protect(QStringLiteral("s3cret"));
    const auto flipped = [&](qsizetype index) {
        QByteArray copy = sealed;
        copy[index] = static_cast<char>(copy.at(index) ^ 0x01);
        return copy;
    };
    // Another user's key, a changed byte anywhere, cut bytes, other formats.
    const auto theirs = createKeyFileDataProtection(keyFile("other"));
    ASSERT_TRUE(theirs->protect(QStringLiteral("theirs")).has_value());
    EXPECT_EQ(theirs->unprotect(sealed), std::nullopt);
    for (const qsizetype index :
         {qsizetype{0}, qsizetype{5}, sealed.size() - 20, sealed.size() - 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(mine->unprotect(flipped(index)), std::nullopt);
    }
    EXPECT_EQ(mine->unprotect(sealed.left(sealed.size() - 1)), std::nullopt);
    EXPECT_EQ(mine->unprotect(QByteArray()), std::nullopt);
    EXPECT_EQ(mine->unprotect(QByteArray("s3cret")), std::nullopt);
}

TEST_F(KeyFileTest, AMissingOrDamagedKeyGivesNothingAndIsNotReplaced) {
    const QByteArray sealed = *mine->protect(QStringLiteral("s3cret"));
    ASSERT_TRUE(QFile::remove(keyFile()));
    EXPECT_EQ(mine->unprotect(sealed), std::nullopt);
    EXPECT_FALSE(QFile::exists(keyFile())) << "reading never makes a key";

    QFile damaged(keyFile());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("short");
    damaged.close();
    EXPECT_EQ(mine->unprotect(sealed), std::nullopt);
    EXPECT_EQ(mine->protect(QStringLiteral("new")), std::nullopt);
    EXPECT_EQ(QFileInfo(keyFile()).size(), 5) << "a key file we cannot read is left alone";
}

TEST(XdgAutostartEntry, WritesReadsAndRemovesItsCommand) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("autostart/Zorvanta.desktop"));
    const auto entry = createXdgAutostartEntry(file);
    EXPECT_EQ(entry->command(), std::nullopt);
    EXPECT_TRUE(entry->remove()) << "no entry is removed already";

    const QString command = QStringLiteral("\"/opt/my ups/zor\\\\vanta\" --tray");
    ASSERT_TRUE(entry->write(command));
    EXPECT_EQ(entry->command(), command);
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // Backslashes are escaped once more by the desktop file's own rule.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/my ups/zor\\\\\\\\vanta\" --tray\n"));

    ASSERT_TRUE(entry->remove());
    EXPECT_FALSE(QFile::exists(file));
}

TEST(XdgAutostartEntry, ReadsTheExecLineOfTheMainGroupOnly) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Zorvanta.desktop"));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write("# made by hand\n[Desktop Action Other]\nExec=/bin/other\n"
                  "[Desktop Entry]\nName=Zorvanta\nExec = \"/usr/bin/zorvanta\"\\s-x\n");
    written.close();
    EXPECT_EQ(createXdgAutostartEntry(file)->command(), QStringLiteral("\"/usr/bin/zorvanta\" -x"));

    ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write("[Desktop Entry]\nName=Zorvanta\n");
    written.close();
    EXPECT_EQ(createXdgAutostartEntry(file)->command(), QString()) << "an entry without a command";
}

} // namespace
