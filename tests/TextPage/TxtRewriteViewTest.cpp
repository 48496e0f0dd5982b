#include <gtest/gtest.h>

#include <QApplication>

#include "Controls/AIDiffEditor/AIDiffEditor.h"
#include "NavigationManager.h"
#include "ScriptedRewriter.h"
#include "TextEditor/TextEditorWidget.h"
#include "support/Await.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/TxtRewriteViewModel.h"
#include "Views/TxtRewrite.h"

using namespace TessalineQuillmere;

namespace {

// The text page as the user drives it: the view over its editor, on a scripted rewriter.
class TextPageView : public ::testing::Test {
protected:
    // The initialisers rely on the order of declaration: the rewriter first, then the view model
    // that calls it, then the view that points to the view model. Destruction goes the other way
    // round.
    TextPageView() : vm_(rewriter_.Calls()), view_(&vm_) {
        qputenv("TQ_SITE_URL", "https://127.0.0.1:9");  // notices fail fast, offline
        view_.resize(900, 500);
        view_.show();
    }

    QStringList RightLines() const {
        const auto& right = view_.Editor()->RightEditor();
        QStringList lines;
        for (int n = 1; n <= right.LineCount(); ++n)
            lines << right.LineText(n);
        return lines;
    }

    tq::test::ScriptedRewriter rewriter_;
    ViewModels::TxtRewriteViewModel vm_;
    TxtRewrite view_;
};

}  // namespace

TEST_F(TextPageView, RunStreamsEveryLineIntoTheRightPaneAndSkipsTheBlankOne) {
    EXPECT_EQ(view_.DataContext(), &vm_);
    EXPECT_EQ(view_.Editor()->objectName(), QStringLiteral("MyEditor"));
    // Mixes all three line endings. "\r\n", "\n" and a lone "\r" each count as one break, which
    // gives four lines, the second of them empty.
    view_.Editor()->SetOriginalText(QStringLiteral("alpha beta\r\n\ngamma\rdelta epsilon"));
    vm_.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriting(); }));

    EXPECT_EQ(rewriter_.splitTexts.size(), 1);  // the whole text, once
    EXPECT_EQ(RightLines(), (QStringList{"<alpha><beta>", "", "<gamma>", "<delta><epsilon>"}));
    EXPECT_FALSE(vm_.IsRewriteBusy());
}

TEST_F(TextPageView, StopInTheMiddleOfALineKeepsWhatStreamedAndLeavesTheRestEmpty) {
    view_.Editor()->SetOriginalText(QStringLiteral("one two three four five six\nseven eight"));
    rewriter_.chunkDelayMs = 30;
    vm_.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return RightLines().value(0).contains("<two>"); }));
    vm_.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm_.IsRewriting(); }));

    const QStringList right = RightLines();
    ASSERT_EQ(right.size(), 2);
    EXPECT_TRUE(right[0].startsWith("<one><two>"));
    EXPECT_FALSE(right[0].contains("<six>"));
    EXPECT_EQ(right[1], QString());
}
