/*
 * Drives rewrite runs of the Word page's view model on scripted services and compares what the
 * page showed with what reached the disk. The fixture subscribes to the view model before a test
 * acts, so status texts, progress values and stream events collect in the order they were raised.
 * A test chooses a file, may script the split result or a callback after each chunk, then executes
 * the command and waits until the page is no longer busy. A run that raises an error box stays
 * busy until the box is closed, so those tests close it before they wait. The recorded lists
 * belong to the fixture and grow over every run within one test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "Service/FileLocationOpener.h"
#include "Util/UnicodeText.h"
#include "WordPageFixture.h"

using namespace TessalineQuillmere;
using namespace tq::test::wordpage;
namespace docx = tq::test::docx;

namespace {

// A run of the page on the scripted services, with what it showed on the way.
class WordPageRun : public ::testing::Test {
protected:
    WordPageRun() : vm_(services_.Calls()) {
        qputenv("TQ_SITE_URL", "https://127.0.0.1:9");
        QObject::connect(&vm_, &UiKit::ObservableObject::PropertyChanged, [this](const UiKit::PropertyChangedEventArgs& args) {
            // The notification carries only the property's name, so the text is read back here;
            // the setter must have stored the new value before it notifies.
            if (args.PropertyName() == "CurrentRewriteStatus")
                statuses_ << vm_.CurrentRewriteStatus();
            // ProgressValue is notified whenever one of its inputs changes, even if the quotient
            // stays the same. Equal neighbours are dropped, so two paragraphs leave 0, 0.5 and 1.
            if (args.PropertyName() == "ProgressValue" && (progress_.isEmpty() || progress_.last() != vm_.ProgressValue()))
                progress_ << vm_.ProgressValue();
        });
        vm_.RewriteParagraphStarted.Add([this](Models::WordRewriteParagraph p) { events_ << QString("start %1").arg(p.Index); });
        vm_.RewriteChunkReceived.Add([this](QString chunk) { events_ << chunk; });
        vm_.RewriteParagraphFinished.Add([this] { events_ << "finish"; });
    }

    // Sets the path and the flag without running the analysis: a run does not depend on the page's
    // counts having been filled first. The target comes from the view model's own naming function,
    // and nothing is written yet.
    void Choose(const QString& path) {
        source_ = path;
        target_ = WordRewriteViewModel::BuildRewrittenFilePath(path);
        vm_.SetSelectedFilePath(path);
        vm_.SetHasFile(true);
    }

    // Stops the run from inside the stream, on the first chunk of the given word.
    void StopAt(const QString& chunk) {
        // Executing the command a second time during a run is what stops it. The lambda captures
        // the chunk by value because it is called long after StopAt has returned, and it replaces
        // a callback set earlier.
        services_.afterChunk = [this, chunk](const QString& seen) {
            if (seen == chunk)
                vm_.RewriteAllCommand()->Execute();
        };
    }

    // Must stay declared before vm_: members are initialised in declaration order, and vm_ is
    // built from services_.Calls().
    ScriptedServices services_;
    WordRewriteViewModel vm_;
    QString source_;
    QString target_;
    // Nothing clears these lists between runs, so a test that loops over several runs has to clear
    // what it checks.
    QStringList statuses_;
    QList<float> progress_;
    QStringList events_;
};

}  // namespace

// The document's rewritable paragraphs have the indices 3 and 7, which the events and statuses
// show beside their position in the run, as in "section 7 (2/2)".
TEST_F(WordPageRun, TwoParagraphsStreamInTurnAndAreSavedBesideTheSource) {
    Choose(WriteThreeAndSeven());
    // Chosen while the run is under way. The run must keep to the path it started with, so the
    // copy appears beside the first document and none beside this one.
    const QString other = WriteWord({"Another document entirely here."});
    services_.afterChunk = [&](const QString&) { vm_.SetSelectedFilePath(other); };  // picked during the run
    RunToEnd(vm_);

    const QString name = QFileInfo(target_).fileName();
    EXPECT_EQ(statuses_, (QStringList{"Preparing the Word document...", "Contacting the server...",
                                      "Rewriting section 3 (1/2)", "Rewriting section 7 (2/2)",
                                      "Saving the Word file...",
                                      "Rewrite complete: 2 sections processed, saved to " + name}));
    // Completed over extracted paragraphs: 0/2, 1/2, 2/2.
    EXPECT_EQ(progress_, (QList<float>{0.0f, 0.5f, 1.0f}));
    // The scripted rewriter sends each word back in angle brackets as a chunk of its own, which
    // tells rewritten text from the source text.
    EXPECT_EQ(events_, (QStringList{"start 3", "<The>", "<first>", "<long>", "<sentence>", "<stands>", "<here.>", "finish",
                                    "start 7", "<The>", "<second>", "<long>", "<sentence>", "<follows>", "<it.>", "finish"}));
    // One entry for each paragraph rewritten, both at the strength a new page starts with.
    EXPECT_EQ(services_.levels, (QList<int>{2, 2}));
    EXPECT_EQ(vm_.OriginalText(), QStringLiteral("The second long sentence follows it."));
    EXPECT_TRUE(vm_.HasRewrittenFile());
    EXPECT_EQ(vm_.RewrittenFilePath(), target_);
    EXPECT_FALSE(vm_.IsRewriting());
    EXPECT_FALSE(vm_.IsRewriteBusy());
    EXPECT_TRUE(OpenBoxes().isEmpty());

    const std::string saved = docx::ReadEntry(target_, "word/document.xml");
    // The brackets are escaped in the XML, so the search is for the entities; a raw "<first>"
    // would not be found.
    EXPECT_NE(saved.find("&lt;first&gt;"), std::string::npos);
    EXPECT_NE(saved.find("&lt;follows&gt;"), std::string::npos);
    EXPECT_NE(saved.find("Title"), std::string::npos);  // protected paragraphs stay
    EXPECT_FALSE(QFileInfo::exists(WordRewriteViewModel::BuildRewrittenFilePath(other)));
}

// All three paragraphs are too short or empty, so the run ends before the split service is asked.
// With no paragraphs to count, progress must read 0 and not the result of 0/0.
TEST_F(WordPageRun, DocumentWithoutRewritableParagraphsEndsAfterPreparingWithoutSegmentation) {
    Choose(WriteWord({"Short", "", "tiny"}));
    RunToEnd(vm_);
    EXPECT_EQ(statuses_, (QStringList{"Preparing the Word document...", "No rewritable content was found"}));
    EXPECT_EQ(services_.splitCalls, 0);
    EXPECT_FALSE(QFileInfo::exists(target_));
    EXPECT_FALSE(vm_.HasRewrittenFile());
    EXPECT_EQ(vm_.ProgressValue(), 0.0f);
}

TEST_F(WordPageRun, StopWritesNothingWhetherInAParagraphOrInTheLastOne) {
    // The first word stops the run in paragraph 3 with another still to come, the second in
    // paragraph 7 when only saving is left. Both passes use the same page, so a stopped run must
    // also leave it able to start again.
    for (const char* stopAt : {"<first>", "<second>"}) {
        SCOPED_TRACE(stopAt);
        statuses_.clear();
        Choose(WriteThreeAndSeven());
        StopAt(QString::fromLatin1(stopAt));
        RunToEnd(vm_);
        EXPECT_EQ(statuses_.last(), QStringLiteral("Rewrite stopped"));
        // Fails only if both parts hold: a run stopped in paragraph 3 must not announce paragraph
        // 7, while the second pass has to reach it.
        EXPECT_FALSE(statuses_.contains("Rewriting section 7 (2/2)") && QString(stopAt) == "<first>");
        EXPECT_FALSE(QFileInfo::exists(target_));
        EXPECT_FALSE(vm_.HasRewrittenFile());
        EXPECT_FALSE(vm_.IsRewriting());
        EXPECT_TRUE(OpenBoxes().isEmpty());
    }
    // The paragraph in work ended with what had streamed, and was counted.
    EXPECT_EQ(vm_.CompletedRewriteParagraphCount(), 2);
}

TEST_F(WordPageRun, MissingSegmentEntryFailsTheRunWithTheErrorBox) {
    Choose(WriteThreeAndSeven());
    WordRewriteViewModel::SegmentMap segments;
    // Only paragraph 3 gets an entry. It is rewritten and counted, then the run fails on reaching
    // 7, which is why the completed count below is 1.
    segments.insert(3, {Models::SplitSegment{QStringLiteral("The first long sentence stands here."), false, false}});
    services_.splitResult = WordRewriteViewModel::SplitResult::Ok(segments);
    vm_.RewriteAllCommand()->Execute();
    EXPECT_EQ(CloseTheBox(),
              "Error: An error occurred during the rewrite: The server returned no segments for a Word paragraph.");
    // The command waits for the box, so the wait would time out if the box were not closed first.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }));
    EXPECT_EQ(vm_.CurrentRewriteStatus(), QStringLiteral("The server returned no segments for a Word paragraph."));
    EXPECT_EQ(vm_.CompletedRewriteParagraphCount(), 1);
    // One paragraph was already rewritten, yet a run that fails leaves no partial copy.
    EXPECT_FALSE(QFileInfo::exists(target_));
    EXPECT_FALSE(vm_.IsRewriting());
}

TEST_F(WordPageRun, ParagraphsAreQueuedAheadOnceBeforeTheFirstAndReleasedWhenTheRunEnds) {
    const Models::SplitSegment first{QStringLiteral("The first long sentence stands here."), false, false};
    const Models::SplitSegment second{QStringLiteral("The second long sentence follows it."), false, false};
    struct Case {
        bool withSeventh;
        QList<Models::SplitSegmentList> expected;
    };
    // A paragraph without segments ends the run there: nothing after it is queued.
    for (const Case& c : {Case{true, {{first}, {second}}}, Case{false, {{first}}}}) {
        // Both passes share the services, so the old entries must go for the size check to count
        // this run's calls alone.
        services_.queued.clear();
        services_.levels.clear();
        Choose(WriteThreeAndSeven());
        WordRewriteViewModel::SegmentMap segments;
        segments.insert(3, {first});
        if (c.withSeventh)
            segments.insert(7, {second});
        services_.splitResult = WordRewriteViewModel::SplitResult::Ok(segments);
        // Differs from the default of 2, so a queued level of 6 can only have come from the
        // property.
        vm_.SetRewriteStrength(6);
        vm_.RewriteAllCommand()->Execute();
        if (!c.withSeventh)
            CloseTheBox();
        ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }));
        // An assertion that ends the test, because the lines below index the first entry.
        ASSERT_EQ(services_.queued.size(), 1);
        EXPECT_EQ(services_.queued[0].level, 6);
        EXPECT_EQ(services_.queued[0].paragraphs, c.expected);
        EXPECT_EQ(services_.queued[0].rewrittenBefore, 0);
        // The test sees the queue through a weak handle. Once it has expired, the run has given up
        // the last owner and the queued work is released.
        EXPECT_TRUE(services_.queueHandle.expired());
    }
}

TEST_F(WordPageRun, FailedSegmentationWithoutMessageShowsBothFallbackTexts) {
    Choose(WriteThreeAndSeven());
    // With a null message the box and the status line each fall back to a text of their own, and
    // the two differ.
    services_.splitResult = WordRewriteViewModel::SplitResult::Fail(503, QString());
    vm_.RewriteAllCommand()->Execute();
    EXPECT_EQ(CloseTheBox(), "Failed: The service is temporarily unavailable. Please try again later.");
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }));
    EXPECT_EQ(vm_.CurrentRewriteStatus(),
              QStringLiteral("The splitting service is temporarily unavailable. Please try again later."));
    EXPECT_TRUE(events_.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target_));
}

TEST_F(WordPageRun, UnusableFilesAreReportedBeforeTheRunAndPressesMeanwhileDoNothing) {
    // No file chosen.
    vm_.SetCurrentRewriteStatus(QStringLiteral("something else"));
    // The status was changed beforehand because a new page already shows the expected text, and
    // the check would otherwise pass even if the command did nothing.
    RunToEnd(vm_);
    EXPECT_EQ(vm_.CurrentRewriteStatus(), QStringLiteral("Please upload a Word document first"));

    // A target that another program holds with an exclusive lock.
    Choose(WriteThreeAndSeven());
    docx::WriteFile(target_, "an older copy");
    // flock belongs to the open file description, so this lock conflicts with another open of the
    // file even within the same process.
    const int holder = ::open(QFile::encodeName(target_).constData(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    vm_.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([] { return OpenBoxes().size() == 1; }));
    EXPECT_TRUE(vm_.IsRewriteBusy());
    vm_.RewriteAllCommand()->Execute();  // busy: nothing more
    // Gives a second box the chance to appear, had the extra press started anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(CloseTheBox(), "File In Use: The rewritten target Word file is open or in use. Please close it before "
                             "rewriting: " + target_);
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }));
    ::close(holder);
    EXPECT_EQ(docx::ReadFile(target_), "an older copy");

    // A source that is gone.
    QFile::remove(source_);
    vm_.RewriteAllCommand()->Execute();
    EXPECT_EQ(CloseTheBox(), "Error: The original Word file no longer exists. Please select the file again.");
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriteBusy(); }));
    // The list covers the whole test: none of the three attempts got as far as preparing the
    // document.
    EXPECT_TRUE(statuses_.filter("Preparing").isEmpty());
}

TEST_F(WordPageRun, RevealShowsTheSavedCopyOnlyWhileItExists) {
    Choose(WriteThreeAndSeven());
    RunToEnd(vm_);
    ASSERT_TRUE(vm_.HasRewrittenFile());

    tq::test::Await(vm_.OpenRewrittenFileLocationAsync());
    EXPECT_EQ(services_.revealed, QStringList{target_});

    services_.revealFails = true;
    vm_.OpenRewrittenFileLocationCommand()->Execute();
    EXPECT_EQ(CloseTheBox(), "Error: An error occurred during the rewrite: no file manager");
    // The command runs on until its box is closed, so this wait comes after CloseTheBox.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.OpenRewrittenFileLocationCommand()->IsRunning(); }));

    QFile::remove(target_);
    services_.revealFails = false;
    tq::test::Await(vm_.OpenRewrittenFileLocationAsync());
    // Still the one entry from the first call: the failed attempt recorded nothing, and with the
    // copy gone the file manager is not asked, although it would succeed again.
    EXPECT_EQ(services_.revealed.size(), 1);
}

TEST_F(WordPageRun, OneParagraphFallsBackToItsOwnTextWhenNothingUsableStreams) {
    const Models::SplitSegmentList blank{Models::SplitSegment{QStringLiteral("   "), false, true}};
    const Models::SplitSegmentList words{Models::SplitSegment{QStringLiteral("new words"), false, false}};
    const struct {
        QString text;
        Models::SplitSegmentList segments;
        // Blank segments or none give back the paragraph's own text. A paragraph of white space
        // alone gives an empty string even with usable segments. Otherwise the result is the
        // streamed chunks joined: "new words" becomes "<new><words>".
        QString expected;
    } cases[] = {
        {QStringLiteral("Own text stays."), blank, QStringLiteral("Own text stays.")},
        {QStringLiteral("Own text stays."), {}, QStringLiteral("Own text stays.")},
        {QStringLiteral(" \t"), words, QStringLiteral("")},
        {QStringLiteral("Old words here."), words, QStringLiteral("<new><words>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tq::test::Await(vm_.RewriteOneParagraphAsync(c.text, c.segments, {})), c.expected) << c.text.toStdString();
}

TEST(WordPageReveal, TheFolderFallbackTakesThePathAsOneArgument) {
    // Holds spaces, a semicolon and a command substitution, which a shell would split or run. The
    // test only builds the command and compares it; nothing is started.
    const QString path = QStringLiteral("/tmp/a b; rm -rf ~/x $(y)/Report.docx");
    const Service::FileLocationOpener::Command command = Service::FileLocationOpener::FallbackCommand(path);
#if defined(Q_OS_MACOS)
    // Here the file itself is passed, since open -R selects it in its folder.
    EXPECT_EQ(command, (Service::FileLocationOpener::Command{"open", {"-R", path}}));
#else
    // Elsewhere the containing folder is opened, which is everything before the last slash, passed
    // as a single unquoted argument.
    EXPECT_EQ(command, (Service::FileLocationOpener::Command{"xdg-open", {"/tmp/a b; rm -rf ~/x $(y)"}}));
#endif
}
