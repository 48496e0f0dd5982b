// The text page end to end on the real rewriter and the tiny model the build makes: what a
// run writes into the right pane, line by line.
#include <gtest/gtest.h>

#include "Controls/AIDiffEditor/AIDiffEditor.h"
#include "ModelKit/TinyModelFiles.h"
#include "Service/LMKitService.h"
#include "TextEditor/TextEditorWidget.h"
#include "UiKit/WaitUntil.h"
#include "ViewModels/TxtRewriteViewModel.h"
#include "Views/TxtRewrite.h"

using namespace TessalineQuillmere;

TEST(TextPageOnTheModel, RunRewritesLongLinesKeepsShortOnesAndLeavesBlankLinesEmpty) {
    qputenv("TQ_SITE_URL", "https://127.0.0.1:9");  // notices fail fast, offline
    ASSERT_TRUE(Service::LMKitService::loadModel(tq::test::TinyPackedModelPath(), tq::test::TinyModelKey(),
                                                 [](float) { return true; })
                    .Success);
    ViewModels::TxtRewriteViewModel vm;  // the registry's rewriter
    TxtRewrite view(&vm);
    view.Editor()->SetOriginalText(QStringLiteral("The results were better than we expected.\n\nShort."));

    vm.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm.IsRewriting(); }, 60000));

    const auto& right = view.Editor()->RightEditor();
    ASSERT_EQ(right.LineCount(), 3);
    EXPECT_FALSE(right.LineText(1).trimmed().isEmpty());
    EXPECT_EQ(right.LineText(2), QString());
    EXPECT_EQ(right.LineText(3), QStringLiteral("Short."));  // under eight characters: unchanged
    EXPECT_FALSE(vm.IsRewriteBusy());
}
