/*
 * These tests install the program's hooks, cause the failure or message each hook handles, and
 * look at what reaches the log file or the message handler. The first three count a log line
 * before and after the failure and expect exactly one more. The last one sets a recording handler
 * before the filter goes in, so whatever the filter lets through lands in a list the test can
 * read.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <qcoro/qcorotimer.h>

#include "support/Await.h"
#include "Program.h"
#include "Service/Logger.h"
#include "UiKit/Threading/Dispatcher.h"
#include "UiKit/Threading/FireAndForget.h"

using namespace TessalineQuillmere;

namespace {

QString Log() {
    QFile log(Service::Logger::FilePath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// The log outlives a run of the tests: count the lines that a test adds.
qsizetype Lines(const QString& text) { return Log().count(text); }

}  // namespace

TEST(Hooks, AThrowingPostedActionIsLoggedOnceAndTheProgramGoesOn) {
    Program::InstallUiHook();
    const QString line = "[ERROR] [UI Unhandled] runtime_error: posted failure";
    const qsizetype before = Lines(line);
    bool later = false;
    UiKit::Dispatcher::UIThread().Post([] { throw std::runtime_error("posted failure"); });
    // Queued behind the throwing action, so once the flag is set the first action has run and its
    // log line can be counted.
    UiKit::Dispatcher::UIThread().Post([&later] { later = true; });
    ASSERT_TRUE(tq::test::WaitUntil([&] { return later; }));
    EXPECT_EQ(Lines(line) - before, 1);
}

TEST(Hooks, ATaskThatFailsWithNobodyWaitingIsLoggedOnce) {
    Program::InstallProcessHooks();
    const QString line = "[ERROR] [Task Unobserved] logic_error: dropped task failure";
    const qsizetype before = Lines(line);
    auto failing = []() -> QCoro::Task<> {
        // The sleep suspends the coroutine, so the exception comes later from the event loop, when
        // no caller is left to catch it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        throw std::logic_error("dropped task failure");
    };
    UiKit::FireAndForget(failing());
    ASSERT_TRUE(tq::test::WaitUntil([&] { return Lines(line) > before; }));
    // The wait above ends at the first new line; these 20 ms give a duplicate time to show up.
    QTest::qWait(20);
    EXPECT_EQ(Lines(line) - before, 1);
}

TEST(HooksDeathTest, AnExceptionEscapingAThreadIsLoggedAndEndsTheProcess) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString line = "[ERROR] [AppDomain Unhandled] runtime_error: thread failure";
    const qsizetype before = Lines(line);
    EXPECT_DEATH(
        {
            Program::InstallProcessHooks();
            std::thread([] { throw std::runtime_error("thread failure"); }).join();
        },
        "");
    // The empty pattern above accepts whatever the child prints, so the line it left in the shared
    // log file is the real check.
    EXPECT_EQ(Lines(line) - before, 1);
}

namespace {
QStringList recordedWarnings;
void RecordMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg)
        recordedWarnings << message;
}
int FontNotes() {
    return static_cast<int>(recordedWarnings.filter(QStringLiteral("OpenType support missing")).size());
}
// Draws text in a script that no font installed for the tests can shape.
void Draw(const QString& text) {
    QPixmap canvas(400, 40);
    QPainter painter(&canvas);
    painter.drawText(10, 30, text);
}
}  // namespace

TEST(Hooks, QtsFontFallbackNotesAreDroppedAndOtherWarningsPass) {
    const QtMessageHandler before = qInstallMessageHandler(RecordMessage);
    Draw(QString::fromUtf8("नमस्ते दुनिया"));
    const int unfiltered = FontNotes();  // dozens where no Devanagari font is installed

    Program::InstallMessageFilter();
    recordedWarnings.clear();
    Draw(QString::fromUtf8("ভালো থাকুন ไทย"));
    // Sent by hand so that the filter is tested even where the installed fonts can shape the text
    // drawn above.
    qWarning("  OpenType support missing for \"Inter\", script 11");
    qWarning("Could not load the font /nowhere.otf");
    EXPECT_EQ(FontNotes(), 0) << unfiltered;
    EXPECT_EQ(recordedWarnings, QStringList{QStringLiteral("Could not load the font /nowhere.otf")});
    qInstallMessageHandler(before);
}
