/*
 * Checks the Word page's view model around a run: its starting state, the analysis of a chosen
 * file, and the helpers that name, probe and report on files. An analysis starts from the upload
 * command, raises IsAnalyzing before Execute returns, and goes on while the test turns the event
 * loop; counts and status are read once the flag has dropped. Changing the path, cancelling and
 * resuming act on that same analysis, so the order of these calls decides which document's counts
 * the page ends with. The fixture gives each of its tests a new view model, whereas the navigation
 * tests share the one page the registry holds and must set up their own starting state.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "NavigationManager.h"
#include "UiKit/Threading/FireAndForget.h"
#include "ViewModels/MainWindowViewModel.h"
#include "WordPageFixture.h"

using namespace TessalineQuillmere;
using namespace tq::test::wordpage;
namespace docx = tq::test::docx;

namespace {

class WordPageModel : public ::testing::Test {
protected:
    WordPageModel() : vm_(services_.Calls()) { qputenv("TQ_SITE_URL", "https://127.0.0.1:9"); }

    // Declared ahead of vm_, whose constructor argument comes from it.
    ScriptedServices services_;
    WordRewriteViewModel vm_;
};

// Every protection property beside the option it feeds, in the options' order.
struct OptionPair {
    // Takes const bool& because a pointer to member must match the setter's signature exactly.
    void (WordRewriteViewModel::*set)(const bool&);
    bool Models::WordRewriteProtectionOptions::*option;
};
// Sixteen rows. The test checks only what is listed, so a new protection option needs a row here
// or it goes untested.
const OptionPair OptionPairs[] = {
    {&WordRewriteViewModel::SetProtectTables, &Models::WordRewriteProtectionOptions::ProtectTables},
    {&WordRewriteViewModel::SetProtectImagesShapesAndTextBoxes, &Models::WordRewriteProtectionOptions::ProtectImagesShapesAndTextBoxes},
    {&WordRewriteViewModel::SetProtectMath, &Models::WordRewriteProtectionOptions::ProtectMath},
    {&WordRewriteViewModel::SetProtectHyperlinks, &Models::WordRewriteProtectionOptions::ProtectHyperlinks},
    {&WordRewriteViewModel::SetProtectFields, &Models::WordRewriteProtectionOptions::ProtectFields},
    {&WordRewriteViewModel::SetProtectFootnotesAndEndnotes, &Models::WordRewriteProtectionOptions::ProtectFootnotesAndEndnotes},
    {&WordRewriteViewModel::SetProtectRevisions, &Models::WordRewriteProtectionOptions::ProtectRevisions},
    {&WordRewriteViewModel::SetProtectTocAndSdt, &Models::WordRewriteProtectionOptions::ProtectTocAndSdt},
    {&WordRewriteViewModel::SetProtectComments, &Models::WordRewriteProtectionOptions::ProtectComments},
    {&WordRewriteViewModel::SetProtectHeadings, &Models::WordRewriteProtectionOptions::ProtectHeadings},
    {&WordRewriteViewModel::SetProtectBookmarks, &Models::WordRewriteProtectionOptions::ProtectBookmarks},
    {&WordRewriteViewModel::SetProtectPermissions, &Models::WordRewriteProtectionOptions::ProtectPermissions},
    {&WordRewriteViewModel::SetProtectHiddenText, &Models::WordRewriteProtectionOptions::ProtectHiddenText},
    {&WordRewriteViewModel::SetProtectPageBreaksAndSectionMarks, &Models::WordRewriteProtectionOptions::ProtectPageBreaksAndSectionMarks},
    {&WordRewriteViewModel::SetProtectSmartTagsAndCustomXml, &Models::WordRewriteProtectionOptions::ProtectSmartTagsAndCustomXml},
    {&WordRewriteViewModel::SetProtectAltChunksAndEmbeddedObjects, &Models::WordRewriteProtectionOptions::ProtectAltChunksAndEmbeddedObjects},
};

}  // namespace

TEST_F(WordPageModel, NewPageHasItsDefaultsAndItsCommandsOnce) {
    EXPECT_EQ(vm_.CurrentRewriteStatus(), QStringLiteral("Please upload a Word document first"));
    EXPECT_EQ(vm_.RewriteStrength(), 2);
    EXPECT_EQ(vm_.ProgressValue(), 0.0f);
    EXPECT_EQ(vm_.BuildProtectionOptions(), Models::WordRewriteProtectionOptions{});  // all sixteen on
    // Null and not merely empty: isNull() is false for an empty string that has been assigned, and
    // CurrentRewriteText below starts as such a string.
    EXPECT_TRUE(vm_.SelectedFilePath().isNull());
    EXPECT_TRUE(vm_.OriginalText().isNull());
    EXPECT_FALSE(vm_.CurrentRewriteText().isNull());
    EXPECT_FALSE(vm_.HasFile() || vm_.IsAnalyzing() || vm_.IsRewriting() || vm_.IsRewriteBusy() || vm_.HasRewrittenFile());
    EXPECT_TRUE(vm_.ParagraphAnalysisItems().IsEmpty());

    // The getter must hand out the same command each time, since the running state that callers
    // ask about lives in that object.
    EXPECT_EQ(vm_.UploadedFileCommand(), vm_.UploadedFileCommand());
    EXPECT_EQ(vm_.RewriteAllCommand(), vm_.RewriteAllCommand());
    // A second press has to get through while a run is under way, because it is the stop. The
    // other two commands refuse to run beside themselves.
    EXPECT_TRUE(vm_.RewriteAllCommand()->AllowsConcurrentExecutions());
    EXPECT_FALSE(vm_.UploadedFileCommand()->AllowsConcurrentExecutions());
    EXPECT_FALSE(vm_.OpenRewrittenFileLocationCommand()->AllowsConcurrentExecutions());
}

TEST_F(WordPageModel, EachProtectionPropertyFeedsItsOwnOption) {
    // Each pass starts with everything on and turns one property off. Comparing the whole struct
    // catches both a setter that misses its option and one that changes a neighbour's.
    for (const OptionPair& pair : OptionPairs) {
        (vm_.*pair.set)(false);
        // Default-constructed options have everything on, so one cleared field describes the
        // expected result.
        Models::WordRewriteProtectionOptions expected;
        expected.*pair.option = false;
        EXPECT_EQ(vm_.BuildProtectionOptions(), expected);
        (vm_.*pair.set)(true);
    }
}

TEST_F(WordPageModel, ProgressIsCompletedOverExtractedAndNotifiedWithItsInputs) {
    QStringList changed;
    QObject::connect(&vm_, &UiKit::ObservableObject::PropertyChanged,
                     [&](const UiKit::PropertyChangedEventArgs& args) { changed << args.PropertyName(); });
    // Notifies ProgressValue although it stays 0 (0/10): the notification follows the inputs, not
    // the result.
    vm_.SetRewriteParagraphCount(10);
    vm_.SetCompletedRewriteParagraphCount(5);
    EXPECT_FLOAT_EQ(vm_.ProgressValue(), 0.5f);
    vm_.SetCurrentRewriteParagraphIndex(3);
    // One for each of the three setters called so far; the paragraph index counts as an input too.
    EXPECT_EQ(changed.count("ProgressValue"), 3);
    vm_.SetCompletedRewriteParagraphCount(5);  // equal: silent
    EXPECT_EQ(changed.count("ProgressValue"), 3);
}

TEST_F(WordPageModel, AnalysisShowsItsCountsAndStatusTexts) {
    QStringList statuses;
    QObject::connect(&vm_, &UiKit::ObservableObject::PropertyChanged, [&](const UiKit::PropertyChangedEventArgs& args) {
        if (args.PropertyName() == "CurrentRewriteStatus")
            statuses << vm_.CurrentRewriteStatus();
    });
    // Ten paragraphs, six of them long enough to rewrite.
    ChooseFile(vm_, WriteWord({"One long enough sentence.", "short", "Two long enough sentence.", "tiny",
                               "Three long enough sentence.", "Four long enough sentence.", "x", "",
                               "Five long enough sentence.", "Six long enough sentence."}));
    // The complete sequence: exactly one text when the analysis starts and one when it ends.
    EXPECT_EQ(statuses, (QStringList{"Parsing the Word document...", "Parsing complete: 10 sections in total, 6 to rewrite"}));
    EXPECT_EQ(vm_.TotalParagraphCount(), 10);
    EXPECT_EQ(vm_.RewriteParagraphCount(), 6);
    // The protected count is the remainder, 10 - 6: "short", "tiny", "x" and the empty paragraph.
    EXPECT_EQ(vm_.ProtectedParagraphCount(), 4);
    EXPECT_EQ(vm_.RewriteSegmentCount(), 6);
    // Only paragraphs to be rewritten are counted, with spaces and full stops: "One long enough
    // sentence." is 3 + 1 + 4 + 1 + 6 + 1 + 9 = 25.
    EXPECT_EQ(vm_.RewriteCharCount(), 25 + 25 + 27 + 26 + 26 + 25);
    EXPECT_EQ(vm_.ParagraphAnalysisItems().Count(), 10);
    EXPECT_FALSE(vm_.IsAnalyzing());

    // Turning an option off afterwards analyses nothing again.
    vm_.SetProtectTables(false);
    // The counts belong to the analysis already made; the option is read through
    // BuildProtectionOptions and does not reach back to them.
    EXPECT_EQ(vm_.RewriteParagraphCount(), 6);
    EXPECT_EQ(vm_.CurrentRewriteStatus(), statuses.last());
}

// A failed analysis never passes for a chosen file: its message shows in the status line and
// at once in the error box, and the page tells the picker to reject the file.
TEST_F(WordPageModel, FailedAnalysisShowsItsMessageInTheBoxAndZeroCounts) {
    const QString folder = tq::test::MakeTempDir("notword");
    const QString notZip = folder + "/notes.docx";
    docx::WriteFile(notZip, "plain text, no zip");
    // A proper package whose document element has no body, so it fails at a later stage than the
    // file that is no zip at all.
    const QString noBody = docx::WriteDocument("<w:document xmlns:w=\"" + std::string(docx::W) + "\"/>");
    for (const QString& path : {notZip, noBody}) {
        SCOPED_TRACE(path.toStdString());
        // A good file first, so that the zero counts below are a real change from 2. On the second
        // pass it also shows that a success clears the earlier error message.
        ChooseFile(vm_, WriteThreeAndSeven());
        ASSERT_EQ(vm_.RewriteParagraphCount(), 2);
        EXPECT_EQ(vm_.AnalysisErrorMessage(), QString());

        ChooseFile(vm_, path);
        // The expected message comes from the processor itself, so the loop checks that the page
        // passes it on whatever its wording.
        const Models::WordDocumentAnalysis expected = Service::WordBodyProcessor::AnalyzeDocument(path);
        // With an empty message the comparisons below would prove nothing.
        ASSERT_FALSE(expected.ErrorMessage.isEmpty());
        EXPECT_EQ(CloseTheBox(), "Error: " + expected.ErrorMessage);
        // The command ends once the box is closed; the page must outlive it.
        ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.UploadedFileCommand()->IsRunning(); }));
        EXPECT_EQ(vm_.AnalysisErrorMessage(), expected.ErrorMessage);
        EXPECT_EQ(vm_.CurrentRewriteStatus(), expected.ErrorMessage);
        EXPECT_EQ(vm_.TotalParagraphCount(), 0);
        EXPECT_EQ(vm_.RewriteParagraphCount(), 0);
        EXPECT_TRUE(vm_.ParagraphAnalysisItems().IsEmpty());
    }
    EXPECT_EQ(Service::WordBodyProcessor::AnalyzeDocument(noBody).ErrorMessage, QStringLiteral("Word content is empty"));

    // A blank path does nothing at all.
    const QString status = vm_.CurrentRewriteStatus();
    vm_.SetSelectedFilePath(QStringLiteral("  "));
    vm_.UploadedFileCommand()->Execute();
    // Can be checked straight away, because an analysis that does start has raised the flag by the
    // time Execute returns.
    EXPECT_FALSE(vm_.IsAnalyzing());
    EXPECT_EQ(vm_.CurrentRewriteStatus(), status);
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(WordPageModel, AnalysisCommandCannotRunTwiceAtOnce) {
    QList<bool> executableWhileAnalyzing;
    QObject::connect(&vm_, &UiKit::ObservableObject::PropertyChanged, [&](const UiKit::PropertyChangedEventArgs& args) {
        // Samples the command at the moment the flag goes up. The single expected entry also shows
        // that the flag is raised once for each analysis.
        if (args.PropertyName() == "IsAnalyzing" && vm_.IsAnalyzing())
            executableWhileAnalyzing << vm_.UploadedFileCommand()->CanExecute();
    });
    ChooseFile(vm_, WriteThreeAndSeven());
    EXPECT_EQ(executableWhileAnalyzing, QList<bool>{false});
    EXPECT_TRUE(vm_.UploadedFileCommand()->CanExecute());
}

TEST_F(WordPageModel, ChoosingAnotherFileOrLeavingThePageStopsTheAnalysis) {
    // Large enough that the analysis is still going when the test changes the path or cancels.
    const QString large = WriteWord(std::vector<std::string>(20000, "A sentence that is long enough to count."));
    const QString small = WriteThreeAndSeven();
    // Made directly by the processor, as the measure for the counts the page must end with.
    const Models::WordDocumentAnalysis expected = Service::WordBodyProcessor::AnalyzeDocument(small);

    // The file chosen meanwhile is analysed in place of the first.
    vm_.SetSelectedFilePath(large);
    vm_.SetHasFile(true);
    vm_.UploadedFileCommand()->Execute();
    ASSERT_TRUE(vm_.IsAnalyzing());
    // No second Execute: the new path alone makes the running command start over. IsAnalyzing has
    // to stay up across the switch, or the wait below could end between the two files with the
    // wrong counts.
    vm_.SetSelectedFilePath(small);
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsAnalyzing(); }));
    EXPECT_EQ(vm_.TotalParagraphCount(), expected.TotalParagraphCount);
    EXPECT_EQ(vm_.RewriteParagraphCount(), expected.RewriteParagraphCount);

    // Leaving the page stops it; the page then shows no counts rather than the last file's,
    // and showing it again analyses the chosen file.
    vm_.SetSelectedFilePath(large);
    vm_.UploadedFileCommand()->Execute();
    // Only asks for the stop. The analysis ends later, on the event loop, so the status is checked
    // after the wait.
    vm_.CancelAnalysis();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsAnalyzing(); }));
    EXPECT_EQ(vm_.CurrentRewriteStatus(), QStringLiteral("Parsing stopped"));
    // The page held the small file's counts before this analysis, so zero shows that they were
    // cleared.
    EXPECT_EQ(vm_.TotalParagraphCount(), 0);
    EXPECT_EQ(vm_.RewriteParagraphCount(), 0);
    EXPECT_TRUE(vm_.ParagraphAnalysisItems().IsEmpty());
    EXPECT_TRUE(vm_.UploadedFileCommand()->CanExecute());

    // Cancelling left the chosen file unanalysed, and this makes up for it without the command
    // being pressed again.
    vm_.ResumeAnalysis();
    // Waits for the count as well as the flag, since the flag alone may be down before the resumed
    // analysis has begun. The last argument is the time limit, not the number of paragraphs.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return vm_.TotalParagraphCount() == 20000 && !vm_.IsAnalyzing(); }, 20000));
    EXPECT_EQ(vm_.RewriteParagraphCount(), 20000);
    EXPECT_EQ(vm_.CurrentRewriteStatus(), QStringLiteral("Parsing complete: 20000 sections in total, 20000 to rewrite"));
    vm_.ResumeAnalysis();  // nothing is owed any more
    EXPECT_FALSE(vm_.IsAnalyzing());
}

// As a user does it: a document analysed, a larger one chosen, the text page opened and the
// Word page shown again within the analysis, at once or after the stop came through. The
// page ends with the larger document's counts, and a run rewrites that document.
TEST(WordPageNavigation, LeavingAndComingBackDuringAnAnalysisEndsWithTheShownFilesCounts) {
    qputenv("TQ_SITE_URL", "https://127.0.0.1:9");
    const QString small = WriteThreeAndSeven();
    const QString large = WriteWord(std::vector<std::string>(20000, "A sentence that is long enough to count."));
    // The registry's page outlives the test, so the second pass starts from whatever the first one
    // left behind.
    WordRewriteViewModel& page = NavigationManager::WordRewriteViewModel();
    for (const bool waitForTheStop : {true, false}) {
        SCOPED_TRACE(waitForTheStop ? "back after the stop" : "back at once");
        // Shows the Word page: false selects it, true the text page.
        NavigationManager::NavigateTo(false);
        ChooseFile(page, small);
        // Seven against 20000 makes it plain below whose counts the page shows.
        ASSERT_EQ(page.TotalParagraphCount(), 7);

        page.SetSelectedFilePath(large);
        page.UploadedFileCommand()->Execute();
        ASSERT_TRUE(page.IsAnalyzing());
        // Leaving the page is what cancels the analysis; the test does not call CancelAnalysis
        // itself.
        NavigationManager::NavigateTo(true);
        if (waitForTheStop) {
            ASSERT_TRUE(tq::test::WaitUntil([&] { return !page.IsAnalyzing(); }));
            EXPECT_EQ(page.TotalParagraphCount(), 0);  // never the small file's
        }
        // Without the wait the stop is still on its way when the page comes back, so the return
        // must not be lost to a cancellation that finishes afterwards.
        NavigationManager::NavigateTo(false);
        ASSERT_TRUE(tq::test::WaitUntil([&] { return page.TotalParagraphCount() == 20000 && !page.IsAnalyzing(); },
                                        20000));
        EXPECT_EQ(page.RewriteParagraphCount(), 20000);
        EXPECT_EQ(page.SelectedFilePath(), large);
    }
    // Leaves the shared page hidden for whichever test runs next in this process.
    NavigationManager::NavigateTo(true);
}

TEST(WordPageNames, RewrittenCopySitsBesideTheSourceWithOnlyTheLastExtensionDropped) {
    // Only a dot in the file name starts an extension, so "/a.b/Notes" keeps its folder and
    // "Report.final.docx" keeps ".final". The copy gets a lower-case ".docx" whatever the source
    // had, and a bare name gets no folder in front.
    const struct {
        const char* source;
        const char* target;
    } cases[] = {
        {"/docs/Report.final.docx", "/docs/Report.final_Tessaline-Quillmere-Rewritten.docx"},
        {"Report.docx", "Report_Tessaline-Quillmere-Rewritten.docx"},
        {"/a.b/Notes", "/a.b/Notes_Tessaline-Quillmere-Rewritten.docx"},
        {"/docs/Übersicht 2.DOCX", "/docs/Übersicht 2_Tessaline-Quillmere-Rewritten.docx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordRewriteViewModel::BuildRewrittenFilePath(QString::fromUtf8(c.source)), QString::fromUtf8(c.target))
            << c.source;
}

TEST(WordPageFiles, AFileHeldWithAnExclusiveLockOrMissingCountsAsLocked) {
    const QString path = tq::test::MakeTempDir("lock") + "/held.docx";
    docx::WriteFile(path, "x");
    using Access = WordRewriteViewModel::FileAccess;
    EXPECT_FALSE(WordRewriteViewModel::IsFileLocked(path, Access::Read));
    EXPECT_FALSE(WordRewriteViewModel::IsFileLocked(path, Access::ReadWrite));

    // A read-only descriptor is enough for an exclusive flock, and because it comes from its own
    // open, the lock also stands against later opens by this process.
    const int holder = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes a lock that cannot be had fail the test instead of hanging it.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(WordRewriteViewModel::IsFileLocked(path, Access::Read));
    EXPECT_TRUE(WordRewriteViewModel::IsFileLocked(path, Access::ReadWrite));
    ::close(holder);
    EXPECT_FALSE(WordRewriteViewModel::IsFileLocked(path, Access::Read));  // the test's own lock was let go

    // A file that cannot be opened counts as locked, so a caller that wants to tell missing from
    // in use has to check for existence itself.
    EXPECT_TRUE(WordRewriteViewModel::IsFileLocked(path + ".missing", Access::Read));
}

TEST(WordPageFiles, AFileWithAnotherProcesssRecordLockCountsAsLocked) {
    // LibreOffice's kind of lock: a POSIX record lock, held by another process (a process
    // never conflicts with its own record locks).
    const QString path = tq::test::MakeTempDir("recordlock") + "/open.docx";
    docx::WriteFile(path, "x");
    using Access = WordRewriteViewModel::FileAccess;
    // Two pipes keep the processes in step: on ready the child reports whether it got the lock, on
    // release the parent lets it go.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // Encoded before the fork because it allocates memory, which is not safe in the child of a
    // process with several threads.
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // only system calls here: the parent's threads do not exist in the child
        // Opened for writing because a write lock needs a writable descriptor.
        const int fd = ::open(name.constData(), O_RDWR);
        // Zeroed, so start and length are 0; a length of 0 means up to the end of the file, and
        // the lock covers all of it.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char status = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &status, 1);
        // The child blocks in the read below to keep the lock alive, since record locks vanish
        // with their process. It then leaves through _exit, which skips the exit handlers
        // inherited from the parent.
        char done;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    char status = 0;
    // Blocks until the child has tried for the lock, so the checks below cannot run too early.
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ASSERT_EQ(status, 'y');
    EXPECT_TRUE(WordRewriteViewModel::IsFileLocked(path, Access::Read));
    EXPECT_TRUE(WordRewriteViewModel::IsFileLocked(path, Access::ReadWrite));
    (void)!::write(release[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for and is gone, and its lock with it.
    EXPECT_FALSE(WordRewriteViewModel::IsFileLocked(path, Access::ReadWrite));
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

TEST(WordPageBoxes, SplitFailureBoxFallsBackToTheServiceText) {
    // Started without waiting: the coroutine ends only once the box is closed, and this same
    // thread closes it on the next line. A blank message counts as none.
    UiKit::FireAndForget(WordRewriteViewModel::ShowSplitErrorAsync(QStringLiteral(" ")));
    EXPECT_EQ(CloseTheBox(), "Failed: The service is temporarily unavailable. Please try again later.");
    UiKit::FireAndForget(WordRewriteViewModel::ShowSplitErrorAsync(QStringLiteral("Too long")));
    EXPECT_EQ(CloseTheBox(), "Failed: Too long");
}

TEST(WordPageRegistry, TheRegistryHoldsOnePageAndNavigatesToIt) {
    qputenv("TQ_SITE_URL", "https://127.0.0.1:9");
    WordRewriteViewModel& page = NavigationManager::WordRewriteViewModel();
    // Compares addresses, so it fails if a second page is ever made.
    EXPECT_EQ(&page, &NavigationManager::WordRewriteViewModel());
    NavigationManager::NavigateTo(false);
    // The cast brings both sides to the interface pointer that CurrentViewModel is compared as; a
    // base class may lie at another address than the object itself.
    EXPECT_EQ(NavigationManager::MainWindowViewModel().CurrentViewModel(),
              static_cast<ViewModels::Interface::RewriteVMInterface*>(&page));
    NavigationManager::NavigateTo(true);
}
