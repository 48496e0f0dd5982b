/*
 * Writes entries through the logger into a temporary folder and reads the file back as text. The
 * tests share one log file and depend on their order: the first points XDG_DATA_HOME at the folder
 * and seeds a log before the logger is used, the middle ones append and look for their own
 * entries, and the last removes the folder.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "Service/Logger.h"
#include "support/TestSupport.h"

using TessalineQuillmere::Service::Logger;

namespace {

// A log that cannot be opened reads as an empty string, so a test then fails on the missing text.
QString ReadLog() {
    QFile file(Logger::FilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Counted back from now, so a line meant to be 25 hours old is so whenever the test runs.
QString Stamp(qint64 secondsAgo) {
    return QDateTime::currentDateTime().addSecs(-secondsAgo).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Lives in an unnamed namespace; the log is still expected to say plain "CustomError", with no
// qualifier.
struct CustomError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// Runs first: the logger sets itself up once per process, on first use.
TEST(Logger, FirstUseCreatesFolderAndDropsOnlyStaleStampedLines) {
    const QString dataHome = tq::test::MakeTempDir(QStringLiteral("xdg"));
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    const QString folder = QDir(dataHome).filePath(QStringLiteral(".TessalineQuillmere"));
    QDir().mkpath(folder);

    const QString old = QStringLiteral("[") + Stamp(25 * 3600) + QStringLiteral("] [ERROR] [Main] Oops: old");
    const QString recent = QStringLiteral("[") + Stamp(3600) + QStringLiteral("] [INFO] recent");
    // Two of the seven lines must go: the old entry, and "[Word] ...", which opens with a bracket
    // and is longer than 21 characters but has no time in it. "Word] ..." lacks the bracket and
    // stays, and so do the indented lines, although the entry they belong to is dropped.
    const QStringList before = {
        old,
        QStringLiteral("    StackTrace: at somewhere"),
        QStringLiteral("    InnerException: Inner: cause"),
        recent,
        QStringLiteral("[Word] some text that is long enough"),
        QStringLiteral("Word] some text that is long enough"),
        QStringLiteral("[2020-01-01 00:00:00]"),  // exactly 21 characters: stays
    };
    QFile seed(QDir(folder).filePath(QStringLiteral("log.txt")));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    // Seeded with \r\n but compared below without the \r, so the clean-up has to write the kept
    // lines back with plain line feeds.
    seed.write((before.join(QStringLiteral("\r\n")) + QStringLiteral("\n")).toUtf8());
    seed.close();

    Logger::LogInfo(QStringLiteral("started"));

    ASSERT_EQ(Logger::FilePath(), QDir(folder).filePath(QStringLiteral("log.txt")));
    QStringList after = ReadLog().split(u'\n');
    ASSERT_EQ(after.takeLast(), QString());  // file ends with a line feed
    // Five kept lines and the new entry.
    ASSERT_EQ(after.size(), 6);
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[1], before[2]);
    EXPECT_EQ(after[2], recent);
    EXPECT_EQ(after[3], before[5]);
    EXPECT_EQ(after[4], before[6]);
    EXPECT_TRUE(after[5].endsWith(QStringLiteral("] [INFO] started")));
}

TEST(Logger, InfoEntryIsOneStampedLine) {
    Logger::LogInfo(QStringLiteral("Model loaded"));
    const QString log = ReadLog();
    // The leading \n demands that the entry starts on a line of its own, which works because the
    // first test has left lines before it.
    static const QRegularExpression last(
        QStringLiteral("\\n\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] \\[INFO\\] Model loaded\\n$"));
    EXPECT_TRUE(last.match(log).hasMatch()) << log.toStdString();
    // Looks at the raw bytes because QString::fromUtf8 drops a leading byte order mark, so ReadLog
    // could not show one.
    EXPECT_FALSE(QFile(Logger::FilePath()).readAll().startsWith("\xEF\xBB\xBF"));
}

TEST(Logger, ErrorEntryHasTypeTraceAndOnlyTheFirstInnerException) {
    // std::throw_with_nested throws a type derived from both the given exception and
    // std::nested_exception. What arrives at the outer catch is a CustomError holding a
    // logic_error, which holds the invalid_argument.
    try {
        try {
            try {
                throw std::invalid_argument("deepest");
            } catch (...) {
                std::throw_with_nested(std::logic_error("middle"));
            }
        } catch (...) {
            std::throw_with_nested(CustomError("outer failed"));
        }
    } catch (const std::exception& e) {
        Logger::LogError(QStringLiteral("Rewrite text"), e);
    }
    // With no context the brackets stay, as "[]", and without a nested exception there is no
    // InnerException line.
    Logger::LogError(QString(), std::runtime_error("plain"));

    const QString log = ReadLog();
    // Named by the types thrown, not by the library's wrapper around them.
    EXPECT_TRUE(log.contains(
        QStringLiteral("] [ERROR] [Rewrite text] CustomError: outer failed\n    StackTrace: \n    InnerException: "
                       "logic_error: middle\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("Nested")));
    EXPECT_FALSE(log.contains(QStringLiteral("deepest")));
    EXPECT_TRUE(log.endsWith(QStringLiteral("] [ERROR] [] runtime_error: plain\n    StackTrace: \n")));
}

TEST(Logger, ConcurrentEntriesNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i)
                Logger::LogInfo(QStringLiteral("thread %1 entry %2 ").arg(t).arg(i).repeated(4));
        });
    for (auto& thread : threads)
        thread.join();

    // The message repeats one phrase four times, and \1\1\1 demands the same phrase again, so a
    // piece of another thread's entry in the middle breaks the match.
    static const QRegularExpression entry(QStringLiteral(
        "^\\[[^\\]]{19}\\] \\[INFO\\] (thread (\\d+) entry (\\d+) )\\1\\1\\1$"));
    int matched = 0;
    for (const QString& line : ReadLog().split(u'\n'))
        if (line.contains(QStringLiteral("thread "))) {
            EXPECT_TRUE(entry.match(line).hasMatch()) << line.toStdString();
            ++matched;
        }
    // The pattern cannot see an entry that is lost whole, so the lines are counted too: 8 threads
    // with 200 entries make 1,600.
    EXPECT_EQ(matched, kThreads * kEntries);
}

TEST(Logger, MissingFolderAfterStartIsSilent) {
    // This has to stay the last test, because the log file is gone afterwards and is not made
    // again. An exception from either call would fail the test by itself.
    const QString folder = QFileInfo(Logger::FilePath()).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    Logger::Log(QStringLiteral("lost"));
    Logger::LogError(QStringLiteral("Main"), std::runtime_error("lost too"));
    EXPECT_FALSE(QFile::exists(Logger::FilePath()));
}
