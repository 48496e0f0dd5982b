#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "NavigationManager.h"
#include "SiteEnvironment.h"
#include "support/Await.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/TxtRewriteViewModel.h"

using namespace TessalineQuillmere;

namespace {

struct Counted : QObject {
    static inline std::atomic<int> made{0};
    Counted() {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race
    }
};

Counted& CountedSlot() {
    return detail::Slot<Counted>([] { return new Counted; });
}

std::atomic<int> failingRuns{0};
Counted& FailingSlot() {
    return detail::Slot<Counted>([]() -> Counted* {
        ++failingRuns;
        throw std::runtime_error("factory failed");
    });
}

}  // namespace

TEST(Registry, ConcurrentFirstReadsShareOneInstanceOwnedByTheUiThread) {
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> readers;
    for (auto& slot : seen)
        readers.emplace_back([&slot] { slot = &CountedSlot(); });
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ(Counted::made.load(), 1);
    for (Counted* instance : seen)
        EXPECT_EQ(instance, seen.front());
    // Made on a worker thread, yet its queued work must run on the UI thread.
    EXPECT_EQ(seen.front()->thread(), QCoreApplication::instance()->thread());
}

TEST(Registry, AFailedFactoryRaisesTheSameErrorAtEveryReadWithoutRunningAgain) {
    std::string first;
    try {
        FailingSlot();
    } catch (const std::runtime_error& error) {
        first = error.what();
    }
    EXPECT_EQ(first, "factory failed");
    EXPECT_THROW(FailingSlot(), std::runtime_error);
    EXPECT_THROW(FailingSlot(), std::runtime_error);
    EXPECT_EQ(failingRuns.load(), 1);
}

// The start-up task reads the main view model from the thread pool while the UI thread
// may read it too; both get the one instance, the text page comes with it, and everything
// ends up owned by the UI thread, where its notices request runs.
TEST(Registry, MainViewModelReadFromAWorkerThreadBringsTheTextPageAndLivesOnTheUiThread) {
    tq::test::SiteEnvironment::ServeNotices(tq::test::SiteEnvironment::SampleNotices);
    ViewModels::MainWindowViewModel* fromWorker = nullptr;
    std::thread worker([&] { fromWorker = &NavigationManager::MainWindowViewModel(); });
    ViewModels::MainWindowViewModel* fromUi = &NavigationManager::MainWindowViewModel();
    worker.join();

    ASSERT_EQ(fromWorker, fromUi);
    EXPECT_EQ(fromUi->CurrentViewModel(), &NavigationManager::TxtRewriteViewModel());
    EXPECT_EQ(fromUi->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(NavigationManager::TxtRewriteViewModel().thread(), QCoreApplication::instance()->thread());
    EXPECT_TRUE(tq::test::WaitUntil([&] { return fromUi->HasAnnouncements(); }, 10000));
}
