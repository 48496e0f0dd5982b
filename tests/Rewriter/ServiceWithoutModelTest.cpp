/*
 * Checks what the rewriting service answers while no model is loaded, and the helpers around it
 * that need none: settings by level, grouping by paragraph and the search for a marker file. The
 * service is reached through static functions, so a successful load in one test would carry over
 * and change what the others see. For that reason the only load tried here is one that must fail.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Models/RewriteProfile.h"
#include "Rewriter/StreamReading.h"
#include "Service/LMKitService.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using Models::SplitSegment;
using Service::LMKitService;

namespace {

// This binary never loads a model: it shows the service's behaviour before a load.
TEST(ServiceWithoutModelTest, StopDoesNothingAndStreamsEndAtTheFirstSegmentNeedingTheModel) {
    LMKitService::StopGeneration();
    // Asking for a conversation directly throws, whereas the stream below meets the same lack of a
    // model by ending early without an error.
    EXPECT_THROW(LMKitService::CreateRewriteConversation(2), std::invalid_argument);

    // "Short" is passed through as it is. The second segment is long enough to need the model, so
    // the stream ends there and even the short third one is not delivered.
    const Models::SplitSegmentList segments = {
        {QStringLiteral("Short"), false, false},
        {QStringLiteral("This one would need the model."), true, false},
        {QStringLiteral("Never reached"), false, false},
    };
    const auto outcome = QCoro::waitFor(tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync(segments, 2, {})));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.items, QStringList{QStringLiteral("Short")});
}

TEST(ServiceWithoutModelTest, LoadOfAMissingFileFailsWithScoreZero) {
    const auto result = LMKitService::loadModel(QStringLiteral("/nonexistent/model.tqm"), QStringLiteral("k"),
                                                [](float) { return true; });
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.PerformanceScore, 0.0f);
}

TEST(ServiceWithoutModelTest, EmptySegmentListYieldsNothing) {
    const auto outcome = QCoro::waitFor(tq::test::ReadStream(LMKitService::RewriteSegmentsStreamAsync({}, 2, {})));
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.items.isEmpty());
}

TEST(RewriteProfileTest, MapsLevelsToTemperatureAndTokenLimit) {
    // The temperature rises by 0.1 per level from 1.2, so level 3 gives 1.5 and level 9 gives 2.1.
    // Levels out of range, here 42 and -1, get the same 1.5 as level 3.
    const std::pair<int, float> cases[] = {{0, 1.2f}, {3, 1.5f}, {9, 2.1f}, {42, 1.5f}, {-1, 1.5f}};
    for (const auto& [level, temperature] : cases) {
        const Models::RewriteSettings settings = Models::RewriteProfile::ByLevel(level);
        // The floats are compared exactly, so a computed temperature that is off in its last bit
        // would fail.
        EXPECT_EQ(settings.Temperature, temperature) << level;
        EXPECT_EQ(settings.MaximumCompletionTokens, 1024) << level;
    }
}

TEST(GroupByParagraphTest, OpensAGroupAtEverySegmentThatDoesNotContinueALine) {
    const SplitSegment a{QStringLiteral("One. "), false, false};
    const SplitSegment b{QStringLiteral("Two."), true, false};
    const SplitSegment blank{QString(), false, true};
    const SplitSegment c{QStringLiteral("Three."), false, false};
    const SplitSegment orphan{QStringLiteral("continues nothing"), true, false};
    EXPECT_TRUE(LMKitService::GroupByParagraph({}).isEmpty());
    EXPECT_EQ(LMKitService::GroupByParagraph({a, b, blank, c}),
              (QList<Models::SplitSegmentList>{{a, b}, {blank}, {c}}));
    // A continuing segment with nothing before it still opens a group, so no text is lost.
    EXPECT_EQ(LMKitService::GroupByParagraph({orphan, a}), (QList<Models::SplitSegmentList>{{orphan}, {a}}));
}

TEST(NoGpuMarkerTest, FindsOnlyTopLevelFilesNamedLikeTheMarker) {
    auto folderWith = [](const QStringList& files) {
        const QString folder = tq::test::MakeTempDir(QStringLiteral("marker"));
        for (const QString& file : files) {
            // Creates parent folders too, which "sub/nogpu.txt" needs. The files stay empty, as
            // only their names matter.
            QDir().mkpath(QFileInfo(folder + '/' + file).path());
            QFile(folder + '/' + file).open(QIODevice::WriteOnly);
        }
        return folder;
    };
    // Case is ignored, and the name must start with "nogpu" and end in ".txt": "my-nogpu.txt"
    // fails the first condition, "nogpu.txt.bak" the second.
    EXPECT_TRUE(LMKitService::HasNoGpuMarker(folderWith({"NOGPU-old.txt"})));
    EXPECT_TRUE(LMKitService::HasNoGpuMarker(folderWith({"nogpu.txt"})));
    EXPECT_FALSE(LMKitService::HasNoGpuMarker(folderWith({"sub/nogpu.txt"})));
    EXPECT_FALSE(LMKitService::HasNoGpuMarker(folderWith({"nogpu.txt.bak", "my-nogpu.txt"})));
    EXPECT_FALSE(LMKitService::HasNoGpuMarker(folderWith({})));
    // A folder that does not exist is an error, kept apart from a folder without the marker.
    EXPECT_THROW(LMKitService::HasNoGpuMarker(QStringLiteral("/nonexistent/folder")), std::runtime_error);
}

}  // namespace
