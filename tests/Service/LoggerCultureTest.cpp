/*
 * Seeds a log with old and recent lines stamped in two cultures, makes the first log call, and
 * reads the file back to see which lines stayed and how the new one is stamped. It then switches
 * to Arabic conventions and logs again. The default locale, XDG_DATA_HOME and the seeded file must
 * all be in place before that first call.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include "Service/Logger.h"
#include "support/TestSupport.h"

using TessalineQuillmere::Service::Logger;

namespace {

QString ReadLog() {
    QFile file(Logger::FilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Stamped(const QLocale& locale, const QString& pattern, qint64 secondsAgo, const QString& message) {
    return QStringLiteral("[") + locale.toString(QDateTime::currentDateTime().addSecs(-secondsAgo), pattern) +
           QStringLiteral("] ") + message;
}

}  // namespace

// The logger reads its culture once per entry and cleans up once per process: this binary
// starts it under Finnish conventions, whose time separator is a full stop.
TEST(LoggerCulture, StampsFollowTheUsersCultureAndTheCleanUpReadsThemBack) {
    const QLocale finnish(QLocale::Finnish, QLocale::Finland);
    QLocale::setDefault(finnish);
    const QString dataHome = tq::test::MakeTempDir(QStringLiteral("xdg"));
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    const QString folder = QDir(dataHome).filePath(QStringLiteral(".TessalineQuillmere"));
    QDir().mkpath(folder);

    const QString local = QStringLiteral("yyyy-MM-dd HH.mm.ss");
    const QString invariant = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QStringList before = {
        Stamped(finnish, local, 25 * 3600, QStringLiteral("[INFO] old, this culture")),
        Stamped(finnish, local, 3600, QStringLiteral("[INFO] recent, this culture")),
        Stamped(QLocale::c(), invariant, 25 * 3600, QStringLiteral("[INFO] old, another culture")),
        Stamped(QLocale::c(), invariant, 3600, QStringLiteral("[INFO] recent, another culture")),
    };
    QFile seed(QDir(folder).filePath(QStringLiteral("log.txt")));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write((before.join(u'\n') + u'\n').toUtf8());
    seed.close();

    Logger::LogInfo(QStringLiteral("Model loaded"));
    QStringList after = ReadLog().split(u'\n');
    // The file ends in a line feed, so split leaves an empty last piece; without it three lines
    // remain, the two recent ones and the new entry.
    ASSERT_EQ(after.takeLast(), QString());
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[1], before[3]);
    // Position 0 is the bracket, 1 to 19 are the stamp, and the closing bracket follows at 20.
    const QDateTime written = finnish.toDateTime(after[2].mid(1, 19), local);
    EXPECT_TRUE(written.isValid()) << qPrintable(after[2]);
    // The stamp holds whole seconds and time has passed since, so equality cannot be asked for.
    EXPECT_LE(std::abs(written.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_EQ(after[2].mid(20), QStringLiteral("] [INFO] Model loaded"));

    // Digits come from the culture too, and the stamp keeps its 19 characters.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    Logger::LogInfo(QStringLiteral("Arabic"));
    const QString arabic = ReadLog().split(u'\n', Qt::SkipEmptyParts).last();
    EXPECT_EQ(arabic.mid(20), QStringLiteral("] [INFO] Arabic"));
    EXPECT_EQ(arabic.at(1), QChar(0x0662));  // the Arabic-Indic two that begins the year
    // QLocale() is now the Arabic default; its stamp has colons, so the invariant pattern reads it
    // back.
    EXPECT_TRUE(QLocale().toDateTime(arabic.mid(1, 19), invariant).isValid()) << qPrintable(arabic);
    // The default locale belongs to the whole process and would otherwise stay Arabic.
    QLocale::setDefault(QLocale::c());
}
