// The text page end to end on the real segmenter, rewriter and model service, with the tiny
// model the build makes loaded. The lines are under eight characters, so they pass through
// the service unchanged and the run takes no generation time.
#include <gtest/gtest.h>

#include "Controls/AIDiffEditor/AIDiffEditor.h"
#include "ModelKit/TinyModelFiles.h"
#include "Service/LMKitService.h"
#include "TextEditor/TextEditorWidget.h"
#include "support/Await.h"
#include "ViewModels/TxtRewriteViewModel.h"
#include "Views/TxtRewrite.h"

using namespace TessalineQuillmere;

TEST(TextPageOnTheModel, RunCarriesEveryLineThroughTheServiceAndLeavesBlankLinesEmpty) {
    qputenv("TQ_SITE_URL", "https://127.0.0.1:9");  // notices fail fast, offline
    ASSERT_TRUE(Service::LMKitService::loadModel(tq::test::TinyPackedModelPath(), tq::test::TinyModelKey(),
                                                 [](float) { return true; })
                    .Success);
    ViewModels::TxtRewriteViewModel vm;  // the registry's rewriter
    TxtRewrite view(&vm);
    view.Editor()->SetOriginalText(QStringLiteral("Short.\r\n\nBrief.\rTiny."));

    vm.RewriteAllCommand()->Execute();
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm.IsRewriting(); }, 20000));

    const auto& right = view.Editor()->RightEditor();
    ASSERT_EQ(right.LineCount(), 4);
    EXPECT_EQ(right.LineText(1), QStringLiteral("Short."));
    EXPECT_EQ(right.LineText(2), QString());
    EXPECT_EQ(right.LineText(3), QStringLiteral("Brief."));
    EXPECT_EQ(right.LineText(4), QStringLiteral("Tiny."));
    EXPECT_FALSE(vm.IsRewriteBusy());
}
