#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <llama.h>

#include "ModelKit/DeviceConfiguration.h"
#include "ModelKit/LM.h"
#include "ModelKit/LMImpl.h"
#include "ModelKit/ThreadTuner.h"
#include "ModelKit/TinyModelFiles.h"

using namespace TessalineQuillmere::ModelKit;

namespace {

constexpr double kStep = 0.010;

ThreadTuner TunerAt(int generation, int batch, int ceiling = 0) {
    return ThreadTuner(ThreadChoice{{generation, batch}, ceiling, 0.0});
}

void Steady(ThreadTuner& tuner, int steps, int tokens = 1, double seconds = kStep) {
    for (int i = 0; i < steps; ++i)
        tuner.Observe(tokens, seconds);
}

// Slow steps in a row, as many as it takes to step down.
void Slow(ThreadTuner& tuner, double seconds, int tokens = 1) { Steady(tuner, ThreadTuner::kSlowSteps, tokens, seconds); }

TEST(ThreadTunerTest, StepsDownOnSlowStepsInARowOnlyWithAMedianToJudgeBy) {
    ThreadTuner tuner = TunerAt(15, 15);
    // Too few steps for a median: a slow one proves nothing yet.
    Steady(tuner, ThreadTuner::kMinSamples - 1);
    tuner.Observe(1, 100 * kStep);
    EXPECT_EQ(tuner.Current(), (ThreadCounts{15, 15}));

    Steady(tuner, 20, 1, kStep * 1.5);  // ordinary jitter
    EXPECT_EQ(tuner.Current(), (ThreadCounts{15, 15}));
    tuner.Observe(1, 10 * kStep);  // one slow step alone may be a page fault
    Steady(tuner, 1, 1, kStep);
    tuner.Observe(1, 10 * kStep);
    EXPECT_EQ(tuner.Current(), (ThreadCounts{15, 15}));
    tuner.Observe(1, 10 * kStep);
    // Prompt threads shrink with generation threads: 10 of 15 and 8 of 12.
    EXPECT_EQ(tuner.Current(), (ThreadCounts{10, 10}));

    ThreadTuner withOwnPromptCount = TunerAt(12, 15);
    Steady(withOwnPromptCount, 10);
    Slow(withOwnPromptCount, 10 * kStep);
    EXPECT_EQ(withOwnPromptCount.Current(), (ThreadCounts{8, 10}));
}

TEST(ThreadTunerTest, JudgesEachStepSizeByItsOwnMedianAndIgnoresPrompts) {
    ThreadTuner tuner = TunerAt(8, 8);
    Steady(tuner, 10, 1, kStep);
    Steady(tuner, 10, 4, 5 * kStep);  // four sequences in a batch cost more, normally
    EXPECT_EQ(tuner.Current().generation, 8);
    tuner.Observe(ThreadTuner::kMaxGenerationTokens + 1, 1000 * kStep);  // a prompt batch
    EXPECT_EQ(tuner.Current().generation, 8);
    Slow(tuner, 25 * kStep, 4);
    EXPECT_EQ(tuner.Current().generation, 5);
}

TEST(ThreadTunerTest, TriesTheCountAboveAgainAndWaitsLongerAfterAFailedTry) {
    ThreadTuner tuner = TunerAt(15, 15);
    Steady(tuner, 10);
    Slow(tuner, 10 * kStep);
    ASSERT_EQ(tuner.Current().generation, 10);
    Steady(tuner, ThreadTuner::kFirstRetry - 1);
    EXPECT_EQ(tuner.Current().generation, 10);
    Steady(tuner, 1);
    ASSERT_EQ(tuner.Current().generation, 15);  // the load may have gone

    tuner.Observe(1, 10 * kStep);  // it has not: one slow step ends a try
    ASSERT_EQ(tuner.Current().generation, 10);
    Steady(tuner, ThreadTuner::kFirstRetry);
    EXPECT_EQ(tuner.Current().generation, 10);
    Steady(tuner, ThreadTuner::kFirstRetry);
    ASSERT_EQ(tuner.Current().generation, 6);  // by turns: one down this time
    // No quicker there: back, and the next try waits twice as long again.
    Steady(tuner, ThreadTuner::kTrialSteps);
    EXPECT_EQ(tuner.Current().generation, 10);
    Steady(tuner, 4 * ThreadTuner::kFirstRetry - 1);
    EXPECT_EQ(tuner.Current().generation, 10);

    // Down to one thread and no further, however slow.
    ThreadTuner falling = TunerAt(15, 15);
    for (int i = 0; i < 10; ++i) {
        Steady(falling, ThreadTuner::kMinSamples);
        Slow(falling, 100 * kStep);
    }
    EXPECT_EQ(falling.Current(), (ThreadCounts{1, 1}));
}

// Steps that cost what a given count costs on some machine: the tuner, started at some
// count, settles where steps are quickest (within the counts it may use).
TEST(ThreadTunerTest, SettlesWhereStepsAreQuickest) {
    struct Case {
        const char* machine;
        int chosen;
        int ceiling;
        double (*cost)(int threads);
        int settles;
    };
    const Case cases[] = {
        {"more threads always help; chosen low at a busy moment", 4, 15, [](int t) { return 0.1 / t + 0.001; }, 15},
        {"memory runs out past six threads", 15, 15, [](int t) { return 1.0 / t + t / 36.0; }, 6},
        {"memory runs out past six threads, chosen low", 2, 15, [](int t) { return 1.0 / t + t / 36.0; }, 6},
        {"one thread is best (a toy model)", 4, 4, [](int t) { return 0.001 * t; }, 1},
    };
    for (const Case& c : cases) {
        ThreadTuner tuner = TunerAt(c.chosen, c.chosen, c.ceiling);
        for (int i = 0; i < 20000; ++i)
            tuner.Observe(1, c.cost(tuner.Current().generation));
        // A try may be under way at the end: it is one rung from where the tuner settled.
        const int now = tuner.Current().generation;
        Steady(tuner, ThreadTuner::kTrialSteps, 1, c.cost(now));
        EXPECT_EQ(tuner.Current().generation, c.settles) << c.machine;
    }
}

TEST(ThreadTunerTest, CandidatesFollowTheCoresAndTheModelSize) {
    auto tiny = LM::Load(tq::test::TinyModelPath());
    ASSERT_NE(tiny, nullptr);
    // A toy model decodes on one thread, whatever the machine: tests stay quick under load.
    EXPECT_EQ(ThreadCandidates(tiny->Internals().model, 64), std::vector<int>{1});
    EXPECT_EQ(tiny->Internals().pool->Threads().counts, (ThreadCounts{1, 1}));
    EXPECT_GT(tiny->Internals().pool->Threads().tokensPerSecond, 0.0);

    const int cores = DeviceConfiguration::PhysicalCoreCount();
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, int(std::thread::hardware_concurrency()));
}

// Other programs taking every core: the steps of a context decoding on several threads
// slow down many times over, and the tuner gives threads up. Not timed: it only needs
// the load to make some step several times slower than the steps before it.
TEST(ThreadTunerTest, StepsDownWhenABusyLoopTakesTheCores) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one CPU: several decoding threads are already as slow as under load";
    auto tiny = LM::Load(tq::test::TinyModelPath());
    ASSERT_NE(tiny, nullptr);
    llama_context_params params = llama_context_default_params();
    params.n_ctx = 256;
    params.n_batch = params.n_ubatch = 32;
    llama_context* context = llama_init_from_model(tiny->Internals().model, params);
    ASSERT_NE(context, nullptr);
    constexpr int kThreads = 4;
    ThreadTuner tuner = TunerAt(kThreads, kThreads);
    llama_token token = 1;
    int position = 0;
    auto step = [&] {
        if (++position == int(params.n_ctx)) {
            llama_memory_clear(llama_get_memory(context), true);
            position = 1;
        }
        ASSERT_EQ(tuner.Decode(context, llama_batch_get_one(&token, 1)), 0);
    };
    for (int i = 0; i < 30; ++i)
        step();

    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&busy] {
            volatile unsigned spin = 0;
            while (busy.load(std::memory_order_relaxed))
                ++spin;
        });
    int fewest = kThreads;
    for (int i = 0; i < 400 && fewest == kThreads; ++i) {
        step();
        fewest = std::min(fewest, tuner.Current().generation);
    }
    busy = false;
    for (auto& thread : load)
        thread.join();
    llama_free(context);
    EXPECT_LT(fewest, kThreads);
}

}  // namespace
