/*
 * Shows the Word rewrite page over a scripted back end and checks what its widgets display after
 * each step. The fixture's Drop pushes a file through the uploader and waits out the analysis,
 * after which the tests read labels, visibility and the diff view, start a run, or raise the view
 * model's events themselves. Much of the work finishes later on the event loop, so results are
 * waited for rather than read straight after the call. The locator test uses the application-wide
 * view and view model instead of the fixture's own.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>

#include "Controls/FileUploader/FileUploader.h"
#include "Controls/StreamingDiffEditor/StreamingDiffEditor.h"
#include "NavigationManager.h"
#include "Tasks/ThreadPool.h"
#include "TextEditor/TextEditorWidget.h"
#include "UiKit/Controls/GroupBox.h"
#include "UiKit/Controls/IconButton.h"
#include "UiKit/Controls/ProgressRing.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/ThemeVariant.h"
#include "ViewLocator.h"
#include "Views/WordRewrite.h"
#include "WordPageFixture.h"

using namespace TessalineQuillmere;
using namespace tq::test::wordpage;

namespace {

// The Word page as the user drives it, over a scripted rewriter.
class WordPageView : public ::testing::Test {
protected:
    WordPageView() : vm_(services_.Calls()), view_(&vm_) {
        // This setting belongs to the whole process and is not put back, so tests that run later
        // in the same process see it too.
        qputenv("TQ_SITE_URL", "https://127.0.0.1:9");
        view_.resize(1200, 760);
        // A child widget's isVisible() is true only while its window is shown, so the visibility
        // checks below would fail on a view that was never shown.
        view_.show();
    }

    // Hands over a file as the picker would and returns once the analysis has ended, whether the
    // file was accepted or refused. A failed ASSERT here leaves only this helper; the calling test
    // goes on.
    void Drop(const QString& path) {
        tq::test::Await(view_.Uploader()->AcceptFileAsync(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsAnalyzing(); }));
        // Lets posted events such as layout requests run, so that geometry and visibility are up
        // to date when the test reads them.
        QCoreApplication::processEvents();
    }

    QString Streamed() const { return view_.DiffView()->Editor().Text(); }

    // The order of these members matters: vm_ is built from services_ and view_ holds a pointer to
    // vm_. Destruction runs backwards, so the view goes before what it points to.
    ScriptedServices services_;
    WordRewriteViewModel vm_;
    WordRewrite view_;
};

// The position is part of the check: entry i must be the text of ProtectionBoxes()[i], so "Tables"
// is 0 and "Hidden Text" is 12. A new option needs its caption at the same place here, and the
// count of 16 below raised.
const char* const Captions[] = {
    "Tables", "Images / Shapes / Text Boxes", "Equations", "Hyperlinks", "Field Codes / Page Numbers / References",
    "Footnotes / Endnotes", "Tracked Changes", "Table of Contents / Content Controls", "Comments",
    "Headings / Outline", "Bookmarks", "Permission Ranges", "Hidden Text", "Page / Section Breaks",
    "Smart Tags / Custom XML", "Embedded Objects / External Content",
};

}  // namespace

TEST_F(WordPageView, FirstShowHasThePlaceholderAndSixteenCheckedOptionsInOrder) {
    EXPECT_EQ(view_.DataContext(), &vm_);
    ASSERT_NE(view_.DiffView(), nullptr);
    EXPECT_EQ(view_.DiffView()->objectName(), QStringLiteral("DiffView"));
    EXPECT_EQ(view_.DiffView()->Title(), QStringLiteral("Current Rewrite Progress"));
    EXPECT_EQ(view_.DiffView()->EditorFontSize(), 18);
    EXPECT_EQ(view_.Uploader()->AllowedExtensions(), QStringLiteral(".docx;"));
    EXPECT_TRUE(view_.PlaceholderBox()->isVisible());
    EXPECT_FALSE(view_.ProgressArea()->isVisible());

    // A fatal check, because the loop below indexes the boxes and the captions up to 15.
    ASSERT_EQ(view_.ProtectionBoxes().size(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(view_.ProtectionBoxes()[i]->text(), QString::fromUtf8(Captions[i]));
        EXPECT_TRUE(view_.ProtectionBoxes()[i]->isChecked()) << Captions[i];
    }
    // The binding is tried in both directions: box 0 changes the view model, then the view model
    // changes box 12.
    view_.ProtectionBoxes()[0]->setChecked(false);
    EXPECT_FALSE(vm_.ProtectTables());
    vm_.SetProtectHiddenText(false);
    EXPECT_FALSE(view_.ProtectionBoxes()[12]->isChecked());
}

TEST_F(WordPageView, AcceptedFileShowsTheCountsAndARejectedOneBringsThePlaceholderBack) {
    // The document has seven sections, of which two qualify for rewriting; the three labels below
    // follow from that.
    Drop(WriteThreeAndSeven());
    EXPECT_TRUE(vm_.HasFile());
    EXPECT_FALSE(view_.PlaceholderBox()->isVisible());
    EXPECT_TRUE(view_.ProgressArea()->isVisible());
    EXPECT_EQ(view_.ProgressArea()->geometry().top(), 0);  // the hidden placeholder keeps no strip above it
    EXPECT_EQ(view_.TotalText()->text(), QStringLiteral("7 sections total"));
    EXPECT_EQ(view_.ToRewriteText()->text(), QStringLiteral("2 sections to rewrite"));
    EXPECT_EQ(view_.CompletedText()->text(), QStringLiteral("0 sections completed"));
    EXPECT_FALSE(view_.OpenButton()->isEnabled());
    EXPECT_FALSE(view_.CompletionLine()->isVisible());

    // The extension is not in the uploader's ".docx;" list, and dropping such a file must also
    // clear the document accepted before it.
    const QString text = tq::test::MakeTempDir("rejected") + "/notes.txt";
    tq::test::docx::WriteFile(text, "plain");
    Drop(text);
    EXPECT_FALSE(vm_.HasFile());
    EXPECT_TRUE(view_.PlaceholderBox()->isVisible());
    EXPECT_FALSE(view_.ProgressArea()->isVisible());
}

TEST_F(WordPageView, AFileTheAnalysisCannotReadIsRejectedInThePickerAndTheBox) {
    Drop(WriteThreeAndSeven());
    ASSERT_EQ(view_.Uploader()->CurrentState(), Controls::FileUploader::State::Selected);
    // The name ends in .docx, so the extension gives no ground to refuse it; the refusal has to
    // come from reading the content, which is no zip archive.
    const QString notWord = tq::test::MakeTempDir("not-word") + "/Quarterly figures.docx";
    tq::test::docx::WriteFile(notWord, "plain text, no zip");
    Drop(notWord);
    // Kept in a local because the same words are expected in two places, under the picker and in
    // the error box.
    const QString message = vm_.AnalysisErrorMessage();
    ASSERT_FALSE(message.isEmpty());
    EXPECT_EQ(view_.Uploader()->CurrentState(), Controls::FileUploader::State::Error);
    EXPECT_EQ(view_.Uploader()->SecondaryText(), message);
    EXPECT_FALSE(vm_.HasFile());
    EXPECT_TRUE(view_.PlaceholderBox()->isVisible());
    EXPECT_FALSE(view_.ProgressArea()->isVisible());
    EXPECT_EQ(CloseTheBox(), "Error: " + message);
    // The command may still be winding up after the box has closed, and the next drop should not
    // meet it running.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.UploadedFileCommand()->IsRunning(); }));

    // The next good file is accepted as usual.
    Drop(WriteThreeAndSeven());
    EXPECT_EQ(view_.Uploader()->CurrentState(), Controls::FileUploader::State::Selected);
    EXPECT_TRUE(view_.ProgressArea()->isVisible());
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

TEST_F(WordPageView, FinishedRunMarksTheLastParagraphAndOffersTheSavedCopy) {
    Drop(WriteThreeAndSeven());
    QStringList seenAtStart;
    // Records what the view shows at the moment each paragraph starts. Two paragraphs are
    // rewritten, so two entries are expected.
    vm_.RewriteParagraphStarted.Add([&](Models::WordRewriteParagraph) { seenAtStart << Streamed(); });
    RunToEnd(vm_);

    EXPECT_EQ(seenAtStart, (QStringList{"", ""}));  // each paragraph starts on an empty view
    // Only the last paragraph's text is left, since each start empties the view. The scripted
    // rewriter puts every word in angle brackets, hence six bracketed words for a six-word
    // sentence.
    EXPECT_EQ(Streamed(), QStringLiteral("<The><second><long><sentence><follows><it.>"));
    EXPECT_EQ(view_.DiffView()->OriginalText(), QStringLiteral("The second long sentence follows it."));
    EXPECT_FALSE(view_.DiffView()->InsertedRanges().empty());
    EXPECT_EQ(view_.CompletedText()->text(), QStringLiteral("2 sections completed"));
    // Two of two sections are done, so the ring stands at 2 / 2 = 1.0.
    EXPECT_DOUBLE_EQ(view_.Ring()->Value(), 1.0);
    EXPECT_TRUE(view_.OpenButton()->isEnabled());
    EXPECT_TRUE(view_.CompletionLine()->isVisible());
    EXPECT_TRUE(view_.CompletionLine()->text().startsWith("Rewrite complete: 2 sections processed, saved to "));

    // Another file keeps the earlier copy on offer; the line shows the new analysis.
    Drop(WriteWord({"A single long paragraph of text."}));
    EXPECT_TRUE(view_.OpenButton()->isEnabled());
    EXPECT_EQ(view_.CompletionLine()->text(), QStringLiteral("Parsing complete: 1 sections in total, 1 to rewrite"));
    view_.OpenButton()->click();
    // The click only begins the reveal, so the recorded call is waited for.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return services_.revealed.size() == 1; }));
}

// The four events are raised in one go away from the GUI thread. The view has to take them over in
// the same order, because a start clears what the chunks have added.
TEST_F(WordPageView, EventsRaisedOnAWorkerThreadReachTheResultViewInOrder) {
    auto raise = [this] {
        vm_.RewriteParagraphStarted.Raise({4, QStringLiteral("old words")});
        vm_.RewriteChunkReceived.Raise(QStringLiteral("new "));
        vm_.RewriteChunkReceived.Raise(QStringLiteral("words"));
        vm_.RewriteParagraphFinished.Raise();
    };
    tq::test::Await(Tasks::RunAsync(std::move(raise)));
    // A start that came after the chunks would have emptied the view again.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !view_.DiffView()->InsertedRanges().empty(); }));
    EXPECT_EQ(Streamed(), QStringLiteral("new words"));
    EXPECT_EQ(view_.DiffView()->OriginalText(), QStringLiteral("old words"));
}

TEST(WordPageRegistryView, TheLocatorReturnsTheOneWordPageView) {
    qputenv("TQ_SITE_URL", "https://127.0.0.1:9");
    // qobject_cast gives null for a widget of another type, so the next check covers a wrong view
    // as well as a missing one.
    WordRewrite* view = qobject_cast<WordRewrite*>(ViewLocator::Build(&NavigationManager::WordRewriteViewModel()));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, &NavigationManager::WordRewriteView());
    EXPECT_EQ(view->DataContext(), &NavigationManager::WordRewriteViewModel());
    // A second lookup must give the same object, not a fresh view on the same view model.
    EXPECT_EQ(ViewLocator::Build(&NavigationManager::WordRewriteViewModel()), view);
}

// Pictures of the page with a document analysed, for a look by eye: set TQ_WORDPAGE_SHOTS
// to a folder to keep them.
TEST_F(WordPageView, PageRendersInLightAndDark) {
    UiKit::InstallApplicationTheme(*qApp);
    // Empty when the variable is unset; the page is then still rendered and checked, but no
    // picture is written.
    const QString folder = qEnvironmentVariable("TQ_WORDPAGE_SHOTS");
    QTest::qWait(700);  // the plane and the first cloud under way
    const QPixmap placeholder = view_.grab();
    EXPECT_FALSE(placeholder.isNull());
    if (!folder.isEmpty())
        placeholder.save(folder + "/wordpage-placeholder.png");
    Drop(WriteThreeAndSeven());
    for (const auto variant : {UiKit::ThemeVariant::Light, UiKit::ThemeVariant::Dark}) {
        UiKit::ThemeManager::Instance().SetCurrent(variant);
        // Gives the widgets a chance to take up the new theme before the picture is taken.
        QCoreApplication::processEvents();
        const QPixmap shot = view_.grab();
        EXPECT_FALSE(shot.isNull());
        if (!folder.isEmpty())
            shot.save(folder + (variant == UiKit::ThemeVariant::Light ? "/wordpage-light.png" : "/wordpage-dark.png"));
    }
    // The theme manager is shared by the whole process, so the light variant is set again for the
    // tests that follow.
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);
}

