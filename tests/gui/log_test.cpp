/*
 * Checks the text of log lines and log file names, then how the form appends, clears and saves
 * them. The first three tests call the format functions directly with fixed moments and locales,
 * so they need no window. The others drive a form: they append lines, queue the answer for the
 * next file dialog through ModalDialogs, trigger the save and look at the bytes on disk. The
 * answer has to be queued before the save is triggered, because the save asks for it while it
 * runs.
 */
#include "DateTimeText.h"
#include "FormFixture.h"
#include "LogFormat.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

namespace zorvanta::testing {
namespace {

using app::ModalDialogs;

// Without a zone argument QDateTime takes the values as local time. Leaving ms out gives a whole
// second, which the exact-midnight cases depend on.
QDateTime at(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return {QDate(year, month, day), QTime(hour, minute, second, ms)};
}

TEST(LogFormatTest, LineIsShortDateLongTimeAndMessageWithoutTimeAtMidnight) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        QDateTime moment;
        QLocale locale;
        const char* message;
        const char* line;
    };
    const std::vector<Case> cases{
        {at(2015, 3, 14, 10, 20, 30, 123), us, "Power Fail", "3/14/15 10:20:30 AM Power Fail"},
        {at(2015, 3, 14, 22, 5, 7), german, "Start Monitoring",
         "14.03.15 22:05:07 Start Monitoring"},
        // Exactly midnight: the date alone, one space, the message.
        {at(2015, 3, 14, 0, 0, 0), us, "Power O.K.", "3/14/15 Power O.K."},
        {at(2015, 3, 14, 0, 0, 0), german, "Power O.K.", "14.03.15 Power O.K."},
        // Not exactly midnight, so the time stays.
        {at(2015, 3, 14, 0, 0, 0, 1), us, "Suspend Mode", "3/14/15 12:00:00 AM Suspend Mode"},
        {at(2015, 3, 14, 0, 0, 1), german, "Suspend Mode", "14.03.15 00:00:01 Suspend Mode"},
        {at(2015, 3, 14, 10, 20, 30), us, "", "3/14/15 10:20:30 AM "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(app::FormatLogLine(c.moment, c.locale, QString::fromUtf8(c.message)),
                  QString::fromUtf8(c.line));
    }
}

// The hour field carries the locale difference: h with AP prints 10:20:30 AM, while HH prints
// 22:05:07.
TEST(LogFormatTest, LongTimeFormatDropsOnlyTheTimeZone) {
    EXPECT_EQ(monitoring::LongTimeFormat(QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("h:mm:ss AP"));
    EXPECT_EQ(monitoring::LongTimeFormat(QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("HH:mm:ss"));
}

// Fields have a fixed width with leading zeros, so 2 January 2009, 03:04:05.006 becomes
// 090102030405006 and the year 2000 becomes 00.
TEST(LogFormatTest, FileNameIsTwoDigitYearToMilliseconds) {
    EXPECT_EQ(app::LogFileName(at(2015, 3, 14, 10, 20, 30, 123)),
              QStringLiteral("Log_150314102030123.txt"));
    EXPECT_EQ(app::LogFileName(at(2009, 1, 2, 3, 4, 5, 6)),
              QStringLiteral("Log_090102030405006.txt"));
    EXPECT_EQ(app::LogFileName(at(2000, 12, 31, 23, 59, 59, 999)),
              QStringLiteral("Log_001231235959999.txt"));
}

class LogTest : public MainFormTest {
protected:
    // A failed open is recorded without stopping the caller, which then compares against empty
    // data. Opening without the Text flag keeps \r\n as two bytes on every platform.
    QByteArray readFile(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
    QString pathOf(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // The folder is deleted with the fixture object, and googletest builds a new one for each
    // test, so a test starts with an empty folder.
    QTemporaryDir dir;
};

TEST_F(LogTest, LinesUseTheClockAndTheLocaleOfTheWindow) {
    form->AppendLogLine(QStringLiteral("Start Monitoring"));
    clock.time = at(2015, 3, 15, 0, 0, 0);
    form->AppendLogLine(QStringLiteral("Power Fail"));
    // A new locale affects later lines only; the two lines already in the log keep their US form.
    form->setLocale(QLocale(QLocale::German, QLocale::Germany));
    clock.time = at(2015, 3, 15, 13, 1, 2);
    form->AppendLogLine(QStringLiteral("Power O.K."));
    EXPECT_EQ(form->LogM->toPlainText(), QStringLiteral("3/14/15 10:20:30 AM Start Monitoring\n"
                                                        "3/15/15 Power Fail\n"
                                                        "15.03.15 13:01:02 Power O.K."));
}

TEST_F(LogTest, SaveProposesTheTimedNameAndWritesLinesWithCrLf) {
    form->AppendLogLine(QStringLiteral("Start Monitoring"));
    form->AppendLogLine(QStringLiteral("Temperature 25 %1C").arg(QChar(0x00B0)));
    const QString path = pathOf("saved.txt");
    ModalDialogs::setNextFileName(path);

    form->SaveLogSB->click();

    const auto request = ModalDialogs::lastFileRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->title, QStringLiteral("Save Log As"));
    EXPECT_EQ(request->proposedName, QStringLiteral("Log_150314102030123.txt"));
    EXPECT_EQ(request->filter, QStringLiteral("Text file (*.txt)"));
    // The literal is split before the C because C is a hex digit and would otherwise be read as
    // part of the \xB0 escape.
    EXPECT_EQ(readFile(path), QByteArray("3/14/15 10:20:30 AM Start Monitoring\r\n"
                                         "3/14/15 10:20:30 AM Temperature 25 \xC2\xB0"
                                         "C\r\n"));
    EXPECT_FALSE(ModalDialogs::lastMessage().has_value());
}

TEST_F(LogTest, SavingAnEmptyOrClearedLogGivesAnEmptyFile) {
    const QString empty = pathOf("empty.txt");
    ModalDialogs::setNextFileName(empty);
    form->SaveLogSBClick();
    ASSERT_TRUE(QFile::exists(empty));
    // An empty log must give zero bytes, not a lone line break.
    EXPECT_EQ(readFile(empty), QByteArray());

    form->AppendLogLine(QStringLiteral("Power Fail"));
    form->ClearLogSB->click();
    EXPECT_TRUE(form->LogM->toPlainText().isEmpty());
    const QString cleared = pathOf("cleared.txt");
    ModalDialogs::setNextFileName(cleared);
    form->SaveLogSBClick();
    EXPECT_EQ(readFile(cleared), QByteArray());
}

TEST_F(LogTest, SaveReplacesAnExistingFile) {
    const QString path = pathOf("existing.txt");
    {
        // The inner block closes the file, which flushes it before the save. Its 47 bytes exceed
        // the 37 of the new log, so a save that did not truncate would leave a tail behind.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an older and much longer log than the new one\r\n");
    }
    form->AppendLogLine(QStringLiteral("Stop Monitoring"));
    ModalDialogs::setNextFileName(path);
    form->SaveLogSBClick();
    EXPECT_EQ(readFile(path), QByteArray("3/14/15 10:20:30 AM Stop Monitoring\r\n"));
}

TEST_F(LogTest, UnwritableFileShowsAnErrorAndKeepsTheLog) {
    form->AppendLogLine(QStringLiteral("Power Fail"));
    const QString before = form->LogM->toPlainText();
    // The parent folder does not exist, so the file cannot be created.
    const QString path = dir.filePath(QStringLiteral("no-such-folder/log.txt"));
    ModalDialogs::setNextFileName(path);
    ModalDialogs::setNextAnswer(QMessageBox::Ok);

    form->SaveLogSBClick();

    const auto message = ModalDialogs::lastMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->icon, QMessageBox::Critical);
    EXPECT_TRUE(message->text.contains(QDir::toNativeSeparators(path)))
        << message->text.toStdString();
    EXPECT_EQ(form->LogM->toPlainText(), before);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(LogTest, CancelledSaveWritesNothing) {
    form->AppendLogLine(QStringLiteral("Power Fail"));
    // A null name stands for a cancelled dialog.
    ModalDialogs::setNextFileName(QString());
    form->SaveLogSBClick();
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_FALSE(ModalDialogs::lastMessage().has_value());
}

} // namespace
} // namespace zorvanta::testing
