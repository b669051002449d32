// The per-user services behind the settings: the key file that protects stored passwords, and
// the autostart file that starts the program at logon.
#include "AutostartEntry.h"
#include "DataProtection.h"
#include "InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zorvanta::platform;

namespace {

// Keeps the permission bits together with setuid, setgid and sticky, so a stray special bit fails
// a comparison too. If stat fails, the failure is recorded, the test goes on and the zeroed struct
// gives mode 0.
mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// Each test gets its own empty folder, so no key is left over from another test.
class KeyFileTest : public ::testing::Test {
protected:
    // Only builds the path. Another user name gives a second, separate key file in the same
    // temporary folder.
    QString keyFile(const char* user = "me") const {
        return folder.filePath(
            QStringLiteral("%1/Tallorick/Zorvanta/key").arg(QLatin1String(user)));
    }

    // Must stay declared before mine, whose initializer calls keyFile() and so reads folder.
    // Members are built in this order and destroyed in reverse.
    QTemporaryDir folder;
    std::unique_ptr<DataProtection> mine = createKeyFileDataProtection(keyFile());
};

TEST_F(KeyFileTest, APasswordComesBackAndIsNotInItsProtectedBytes) {
    const QString password = QStringLiteral("correct horse \u00e9\u00e8 battery");
    const std::optional<QByteArray> sealed = mine->protect(password);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_FALSE(sealed->contains(password.toUtf8()));
    // A search for the whole password would miss a part of it left readable, so one word is looked
    // for as well.
    EXPECT_FALSE(sealed->contains("horse"));
    EXPECT_EQ(mine->unprotect(*sealed), password);
    // Each protection takes a new nonce, so equal passwords do not give equal bytes.
    EXPECT_NE(mine->protect(password), sealed);
    // The empty password is protected like any other.
    const std::optional<QByteArray> empty = mine->protect(QString());
    ASSERT_TRUE(empty.has_value());
    // Qt counts a null and an empty QString as equal, so this tells an empty password from
    // std::nullopt, not null from empty.
    EXPECT_EQ(mine->unprotect(*empty), QString());
}

TEST_F(KeyFileTest, TheKeyIsMadeOnFirstUseForThisUserOnly) {
    // The fixture has already built mine, so this also shows that building the object alone makes
    // no key file.
    ASSERT_FALSE(QFile::exists(keyFile()));
    ASSERT_TRUE(mine->protect(QStringLiteral("x")).has_value());
    EXPECT_EQ(QFileInfo(keyFile()).size(), 32);
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(keyFile()).absolutePath()), 0700u);
    // Later protections keep the same key.
    const QByteArray key = [&] {
        // If this open fails, key stays empty and the comparison with the 32 bytes read later
        // fails, so an unreadable file cannot pass as an unchanged one.
        QFile file(keyFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const std::optional<QByteArray> sealed = mine->protect(QStringLiteral("y"));
    QFile again(keyFile());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), key);
    EXPECT_EQ(mine->unprotect(*sealed), QStringLiteral("y"));
}

// Under the usual umask of 0022 every folder the program makes is its user's only (the
// intermediate ones too), and so is its lock file.
TEST(PrivateFiles, UnderAnOpenUmaskTheFoldersMadeAndTheLockFileAreTheUsersOnly) {
    QTemporaryDir folder;
    // The umask belongs to the whole process. Results are therefore kept in variables and asserted
    // only after it is restored, because a failing ASSERT would leave the test with the umask
    // still changed.
    const mode_t before = ::umask(022);
    const QString keyFile = folder.filePath(QStringLiteral("share/Tallorick/Zorvanta/key"));
    const bool keyMade =
        createKeyFileDataProtection(keyFile)->protect(QStringLiteral("x")).has_value();
    const QString autostartFile = folder.filePath(QStringLiteral("config/autostart/z.desktop"));
    const bool entryWritten =
        createXdgAutostartEntry(autostartFile, {})->write(QStringLiteral("\"/usr/bin/z\""));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString runtimeFolder = folder.filePath(QStringLiteral("run"));
    // Under umask 022 mkpath leaves this folder at 0755, so the chmod narrows it to 0700. The test
    // makes this folder itself, which is why it is not in the list of checked ones.
    QDir().mkpath(runtimeFolder);
    ::chmod(QFile::encodeName(runtimeFolder).constData(), 0700);
    // Set before the lock is created and acquired, as the lock file is expected in this folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder));
    const auto lock = createInstanceLock(QStringLiteral("PrivateFilesTest"));
    const bool locked = lock->tryAcquire();
    qputenv("XDG_RUNTIME_DIR", runtime);
    ::umask(before);

    ASSERT_TRUE(keyMade);
    ASSERT_TRUE(entryWritten);
    ASSERT_TRUE(locked);
    // A plain mkdir would give 0777 & ~022 = 0755 here, so 0700 at each level shows that the modes
    // were chosen on purpose.
    for (const char* made :
         {"share", "share/Tallorick", "share/Tallorick/Zorvanta", "config", "config/autostart"}) {
        EXPECT_EQ(modeOf(folder.filePath(QString::fromLatin1(made))), 0700u) << made;
    }
    EXPECT_EQ(modeOf(QDir(runtimeFolder).filePath(QStringLiteral("PrivateFilesTest.lock"))), 0600u);
    lock->release();
}

TEST_F(KeyFileTest, BytesThatAreNotOursGiveNothing) {
    const QByteArray sealed = *mine->protect(QStringLiteral("s3cret"));
    // XOR with 1 turns over the lowest bit, so the byte is sure to differ. The change is made in a
    // copy and sealed stays intact for the next index.
    const auto flipped = [&](qsizetype index) {
        QByteArray copy = sealed;
        copy[index] = static_cast<char>(copy.at(index) ^ 0x01);
        return copy;
    };
    // Another user's key, a changed byte anywhere, cut bytes, other formats.
    const auto theirs = createKeyFileDataProtection(keyFile("other"));
    // The other key is made on first use. Without this call unprotect would give nothing because
    // there is no key, and the test would not show that a wrong key is refused.
    ASSERT_TRUE(theirs->protect(QStringLiteral("theirs")).has_value());
    EXPECT_EQ(theirs->unprotect(sealed), std::nullopt);
    for (const qsizetype index :
         {qsizetype{0}, qsizetype{5}, sealed.size() - 20, sealed.size() - 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(mine->unprotect(flipped(index)), std::nullopt);
    }
    EXPECT_EQ(mine->unprotect(sealed.left(sealed.size() - 1)), std::nullopt);
    EXPECT_EQ(mine->unprotect(QByteArray()), std::nullopt);
    // The plain password itself must not be handed back as if it had been unprotected.
    EXPECT_EQ(mine->unprotect(QByteArray("s3cret")), std::nullopt);
}

TEST_F(KeyFileTest, AMissingOrDamagedKeyGivesNothingAndIsNotReplaced) {
    const QByteArray sealed = *mine->protect(QStringLiteral("s3cret"));
    ASSERT_TRUE(QFile::remove(keyFile()));
    // The same object sealed these bytes a moment ago, so a key remembered in memory would make
    // this fail: the key file has to be there at each use.
    EXPECT_EQ(mine->unprotect(sealed), std::nullopt);
    EXPECT_FALSE(QFile::exists(keyFile())) << "reading never makes a key";

    QFile damaged(keyFile());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("short");
    damaged.close();
    EXPECT_EQ(mine->unprotect(sealed), std::nullopt);
    // Making a new key here would overwrite the file, and whatever was sealed with the old key
    // could not be read even if that file were restored.
    EXPECT_EQ(mine->protect(QStringLiteral("new")), std::nullopt);
    EXPECT_EQ(QFileInfo(keyFile()).size(), 5) << "a key file we cannot read is left alone";
}

TEST(XdgAutostartEntry, WritesReadsAndRemovesItsCommand) {
    QTemporaryDir folder;
    const QString file =
        folder.filePath(QStringLiteral("autostart/com.tallorick.Zorvanta.desktop"));
    const auto entry = createXdgAutostartEntry(file);
    // Neither the file nor its autostart folder exists yet, so the write below has to make the
    // folder too.
    EXPECT_FALSE(entry->read().has_value());
    EXPECT_TRUE(entry->remove()) << "no entry is removed already";

    // In C++ escapes, this command holds two backslashes. The file must hold four, and read() must
    // turn them back into two.
    const QString command = QStringLiteral("\"/opt/my ups/zor\\\\vanta\" --tray");
    ASSERT_TRUE(entry->write(command));
    ASSERT_TRUE(entry->read().has_value());
    EXPECT_EQ(entry->read()->command, command);
    EXPECT_TRUE(entry->read()->enabled);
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

// Entry texts as users, their desktops' startup tools and older versions leave them.
TEST(XdgAutostartEntry, ReadsTheCommandAndWhetherTheUserSwitchedItOff) {
    struct Case {
        QByteArray text;
        QString command;
        bool enabled;
    };
    // The first case has an Exec and a Hidden in another group, which must not count, spaces
    // around the equals sign, and \s, which stands for a space. An entry without Exec still reads
    // as present, with an empty command. Hidden=true or X-GNOME-Autostart-enabled=false switches
    // an entry off but keeps its command.
    const std::vector<Case> cases = {
        {"# made by hand\n[Desktop Action Other]\nExec=/bin/other\nHidden=true\n"
         "[Desktop Entry]\nName=Zorvanta\nExec = \"/usr/bin/zorvanta\"\\s-x\n",
         QStringLiteral("\"/usr/bin/zorvanta\" -x"), true},
        {"[Desktop Entry]\nName=Zorvanta\n", QString(), true},
        {"[Desktop Entry]\nExec=zorvanta\nHidden=true\n", QStringLiteral("zorvanta"), false},
        {"[Desktop Entry]\nExec=zorvanta\nHidden=false\n", QStringLiteral("zorvanta"), true},
        {"[Desktop Entry]\nExec=zorvanta\nX-GNOME-Autostart-enabled=false\n",
         QStringLiteral("zorvanta"), false},
        {"[Desktop Entry]\nExec=zorvanta\nX-GNOME-Autostart-enabled=true\n",
         QStringLiteral("zorvanta"), true},
    };
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("com.tallorick.Zorvanta.desktop"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QFile written(file);
        // The cases share one path, so Truncate is needed to keep the tail of a longer earlier
        // text out of a shorter one.
        ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        written.write(c.text);
        // Closing writes out the buffered text before read() opens the same path.
        written.close();
        const std::optional<AutostartEntry::Contents> contents =
            createXdgAutostartEntry(file)->read();
        ASSERT_TRUE(contents.has_value());
        EXPECT_EQ(contents->command, c.command);
        EXPECT_EQ(contents->enabled, c.enabled);
    }
}

TEST(XdgAutostartEntry, AnOlderFileCountsUntilTheEntryIsWrittenOrRemoved) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("com.tallorick.Zorvanta.desktop"));
    const QString older = folder.filePath(QStringLiteral("Zorvanta.desktop"));
    // An ASSERT in here leaves only the lambda, which must return void for it. The QFile closes,
    // and so writes its text, when the lambda ends.
    const auto writeOlder = [&] {
        QFile written(older);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        written.write("[Desktop Entry]\nExec=\"/usr/bin/zorvanta\"\n");
    };
    const auto entry = createXdgAutostartEntry(file, {older});
    writeOlder();
    ASSERT_TRUE(entry->read().has_value());
    EXPECT_EQ(entry->read()->command, QStringLiteral("\"/usr/bin/zorvanta\""));

    ASSERT_TRUE(entry->write(QStringLiteral("\"/opt/zorvanta\"")));
    // A successful write replaces the older entry, so only one of the two files is left.
    EXPECT_FALSE(QFile::exists(older));
    EXPECT_EQ(entry->read()->command, QStringLiteral("\"/opt/zorvanta\""));

    // The entry's own file wins over an older one.
    writeOlder();
    EXPECT_EQ(entry->read()->command, QStringLiteral("\"/opt/zorvanta\""));
    // Both files have to go. If the older one stayed, read() would fall back to it and the entry
    // would seem to be still there.
    ASSERT_TRUE(entry->remove());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(older));
    EXPECT_FALSE(entry->read().has_value());
}

} // namespace
