/*
 * Checks the main view model: its words-per-second statistics on a hand-moved clock, its page
 * switch, and how it refills its notices. A speed run goes BeginRewriteSpeedStatistics,
 * AddGeneratedText for the chunks, then EndRewriteSpeedStatistics, and the result is read through
 * PostedSpeed because a new speed shows only after queued work has run. The speed and notices
 * tests build their own view models, while the page test uses the shared one from the registry and
 * therefore toggles the page twice, which leaves it where it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <QCoreApplication>
#include <QStringList>

#include "NavigationManager.h"
#include "SiteEnvironment.h"
#include "support/Await.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/TxtRewriteViewModel.h"

using namespace TessalineQuillmere;
using ViewModels::MainWindowViewModel;

namespace {

constexpr std::int64_t Second = 1'000'000'000;

// A main view model on a clock the test moves by hand.
class SpeedStatistics : public ::testing::Test {
protected:
    SpeedStatistics() {
        // Has to come before the view model is made, since its constructor already sets off the
        // notices request.
        tq::test::SiteEnvironment::ServeNotices("[]");
        // The lambda reads now_ through this at each call, so moving now_ later also moves the
        // clock the view model sees.
        vm_ = std::make_unique<MainWindowViewModel>([this] { return now_; });
    }

    // Runs the queued dispatcher posts, so ReWriteSpeed shows what was posted.
    int PostedSpeed() {
        // The second round delivers what handlers of the first round posted in their turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return vm_->ReWriteSpeed();
    }

    // Declared before vm_, so it is destroyed after it and the clock callback never outlives the
    // value it reads.
    std::int64_t now_ = 42 * Second;  // the clock's origin is arbitrary
    std::unique_ptr<MainWindowViewModel> vm_;
};

}  // namespace

TEST_F(SpeedStatistics, AverageSinceTheFirstChunkRoundedHalfToEven) {
    struct Case {
        const char* text;
        std::int64_t elapsed;
        int expected;
    };
    const Case cases[] = {
        {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen", 5 * Second / 2, 6},
        {"one two three four five", 2 * Second, 2},        // 2.5 -> 2
        {"one two three four five six seven", 2 * Second, 4},  // 3.5 -> 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vm_->BeginRewriteSpeedStatistics();
        // Were these 7 s counted, the first case would give 15 words over 9.5 s, about 1.6, and
        // show 2 instead of 6.
        now_ += 7 * Second;  // time before the first chunk does not count
        const QStringList words = QString::fromUtf8(c.text).split(' ');
        // This chunk starts the stopwatch, and its word still counts: 15 words over 2.5 s make 6,
        // where 14 would make 5.6.
        vm_->AddGeneratedText(words.front());
        now_ += c.elapsed;
        // The leading space keeps the first word apart from the second when the chunks are read as
        // one text.
        vm_->AddGeneratedText(" " + words.mid(1).join(' '));
        EXPECT_EQ(PostedSpeed(), c.expected);  // posted by the chunk a second or more on
        // The clock has not moved since the last chunk, so the closing average equals the one
        // already posted.
        vm_->EndRewriteSpeedStatistics();
        EXPECT_EQ(PostedSpeed(), c.expected);
    }
}

TEST_F(SpeedStatistics, PostsAtMostOncePerSecondAndOnlyTheEndWithinTheFirstSecond) {
    vm_->BeginRewriteSpeedStatistics();
    vm_->AddGeneratedText("alpha beta ");
    now_ += Second / 2;
    // Four words after 0.5 s would read as 8 if this chunk posted.
    vm_->AddGeneratedText("gamma delta ");
    EXPECT_EQ(PostedSpeed(), 0);  // within the first second: nothing yet
    now_ += Second / 2;
    vm_->AddGeneratedText("epsilon ");  // 5 words after 1 s
    EXPECT_EQ(PostedSpeed(), 5);
    now_ += Second / 2;
    // A post here would show 7, from 10 / 1.5 = 6.67; the last post was only half a second ago.
    vm_->AddGeneratedText("zeta eta theta iota kappa ");  // 10 words after 1.5 s: too soon to post
    EXPECT_EQ(PostedSpeed(), 5);
    now_ += Second / 2;
    vm_->EndRewriteSpeedStatistics();  // 10 words over 2 s
    EXPECT_EQ(PostedSpeed(), 5);

    // A run whose chunks all come within its first second posts only its end.
    vm_->BeginRewriteSpeedStatistics();
    // Read without running the event queue, which is what proves that the reset is immediate.
    EXPECT_EQ(vm_->ReWriteSpeed(), 0);  // reset at once, not posted
    vm_->AddGeneratedText("one two ");
    now_ += Second / 4;
    vm_->AddGeneratedText("three");
    EXPECT_EQ(PostedSpeed(), 0);
    // Three words over 0.25 s make 12, though no chunk came late enough to post.
    vm_->EndRewriteSpeedStatistics();
    EXPECT_EQ(PostedSpeed(), 12);
}

TEST_F(SpeedStatistics, CallsOutsideARunChangeNothing) {
    vm_->AddGeneratedText("before any run");
    vm_->EndRewriteSpeedStatistics();
    EXPECT_EQ(PostedSpeed(), 0);

    vm_->BeginRewriteSpeedStatistics();
    vm_->AddGeneratedText("");
    vm_->EndRewriteSpeedStatistics();  // no text: the stopwatch never ran
    EXPECT_EQ(PostedSpeed(), 0);

    vm_->BeginRewriteSpeedStatistics();
    vm_->AddGeneratedText("one two three four");
    now_ += 2 * Second;
    vm_->EndRewriteSpeedStatistics();
    EXPECT_EQ(PostedSpeed(), 2);
    vm_->SetReWriteSpeed(99);  // marks whether anything else gets posted
    now_ += 5 * Second;
    vm_->AddGeneratedText("after the end");
    vm_->EndRewriteSpeedStatistics();
    EXPECT_EQ(PostedSpeed(), 99);
}

TEST(MainWindowViewModel, CalculateWordsPerSecondEdges) {
    // No elapsed time, or a negative one, yields 0 rather than a division by zero or a negative
    // speed.
    EXPECT_EQ(MainWindowViewModel::CalculateWordsPerSecond(10, 0), 0);
    EXPECT_EQ(MainWindowViewModel::CalculateWordsPerSecond(10, -Second), 0);
    EXPECT_EQ(MainWindowViewModel::CalculateWordsPerSecond(9, 2 * Second), 4);  // 4.5 -> 4
    EXPECT_EQ(MainWindowViewModel::CalculateWordsPerSecond(11, 2 * Second), 6);  // 5.5 -> 6
    // Many words in a nanosecond saturate instead of overflowing.
    EXPECT_EQ(MainWindowViewModel::CalculateWordsPerSecond(1000, 1), std::numeric_limits<int>::max());
}

TEST(MainWindowViewModel, TitleVersionAndThePageSwitchReturningToTheTextPage) {
    tq::test::SiteEnvironment::ServeNotices(tq::test::SiteEnvironment::SampleNotices);
    MainWindowViewModel& vm = NavigationManager::MainWindowViewModel();
    EXPECT_EQ(vm.Title(), QStringLiteral("Tessaline-Quillmere-v1.0"));
    // Both reads must return the same command object, so whoever holds it keeps a valid one.
    EXPECT_EQ(vm.TxtOrWordChangedCommand(), vm.TxtOrWordChangedCommand());
    vm.TxtOrWordChangedCommand()->Execute();
    EXPECT_FALSE(vm.TxtOrWord());
    vm.TxtOrWordChangedCommand()->Execute();
    EXPECT_TRUE(vm.TxtOrWord());
    EXPECT_EQ(vm.CurrentViewModel(), &NavigationManager::TxtRewriteViewModel());
}

TEST(MainWindowViewModel, NoticesRefillOnceAndRaiseBadgeThenVisibility) {
    struct Case {
        const char* name;
        std::string json;
        int status;
        QString badge;
        bool has;
    };
    const Case cases[] = {
        {"two notices", R"([{"type": "system", "title": "A"}, {"type": "version", "title": "B", "time": "today"}])", 200,
         "2", true},
        {"empty list", "[]", 200, "New", false},
        {"server error", "oops", 500, "New", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tq::test::SiteEnvironment::ServeNotices(c.json, c.status);
        // The request starts here, before the handler below is connected, so the test relies on
        // its notifications arriving later through the event loop.
        MainWindowViewModel vm;
        QStringList notified;
        QObject::connect(&vm, &UiKit::ObservableObject::PropertyChanged, &vm,
                         [&](const UiKit::PropertyChangedEventArgs& args) { notified << args.PropertyName(); });
        // Stops at the first notification, so the exact list below also demands that both are
        // raised in the same pass. They come even when the result is an empty list or an error.
        ASSERT_TRUE(tq::test::WaitUntil([&] { return !notified.isEmpty(); }, 10000));
        EXPECT_EQ(notified, (QStringList{"AnnouncementBadgeText", "HasAnnouncements"}));
        EXPECT_EQ(vm.AnnouncementBadgeText(), c.badge);
        EXPECT_EQ(vm.HasAnnouncements(), c.has);
    }
}
