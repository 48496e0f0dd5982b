#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <QDir>
#include <QScopeGuard>
#include <llama.h>

#include "ModelKit/DeviceConfiguration.h"
#include "ModelKit/FreeCores.h"
#include "ModelKit/LM.h"
#include "ModelKit/LMImpl.h"
#include "ModelKit/ShallowBenchModel.h"
#include "ModelKit/ThreadTuner.h"
#include "ModelKit/TinyModelFiles.h"

using namespace TessalineQuillmere::ModelKit;

namespace {

constexpr double kStep = 0.010;

// A tuner that measured `kStep` a step at load on `generation` threads.
ThreadTuner TunerAt(int generation, int batch, int ceiling = 0, ThreadTuner::FreeCoresSource free = {}) {
    return ThreadTuner(ThreadChoice{{generation, batch}, ceiling, 1.0 / kStep}, std::move(free));
}

void Steady(ThreadTuner& tuner, int steps, int tokens = 1, double seconds = kStep) {
    for (int i = 0; i < steps; ++i)
        tuner.Observe(tokens, seconds);
}

// Steps whose time depends on the count the tuner runs now.
template <typename Cost>
void RunSteps(ThreadTuner& tuner, int steps, const Cost& cost, int tokens = 1) {
    for (int i = 0; i < steps; ++i)
        tuner.Observe(tokens, cost(tuner.Current().generation));
}

// Other programs hold all but `free` of 15 cores. Generation mostly reads memory, so
// fewer threads are a little slower; each thread more than the free cores makes every
// thread wait at every barrier.
auto Machine(int free, double idle = kStep) {
    return [free, idle](int threads) {
        return threads > free ? 5 * idle * (threads - free) : idle * (1.0 + (15 - threads) / 30.0);
    };
}

// `body`'s answer, got while `threads` threads of this process spin.
template <typename Body>
auto WhileSpinning(int threads, const Body& body) {
    std::atomic<bool> busy{true};
    std::vector<std::thread> spinning;
    for (int i = 0; i < threads; ++i)
        spinning.emplace_back([&busy] {
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    const auto result = body();
    busy = false;
    for (auto& thread : spinning)
        thread.join();
    return result;
}

TEST(ThreadTunerTest, StepsDownWhenEveryStepIsSlowAgainstTheSpeedMeasuredAtLoad) {
    // Loaded on an idle machine; then every step is slow from the first one on, so the
    // steps' own median is no guide.
    ThreadTuner tuner = TunerAt(15, 15);
    RunSteps(tuner, 40, Machine(7));
    EXPECT_LE(tuner.Current().generation, 6);
    // Prompt threads shrink with generation threads.
    EXPECT_EQ(tuner.Current().batch, tuner.Current().generation);

    // Its own prompt count, in proportion: 8 of 12 generation threads, 10 of 15 prompt ones.
    ThreadTuner withOwnPromptCount = TunerAt(12, 15);
    Steady(withOwnPromptCount, 2, 1, 10 * kStep);
    EXPECT_EQ(withOwnPromptCount.Current(), (ThreadCounts{8, 10}));
}

TEST(ThreadTunerTest, OneSlowStepOrOrdinaryJitterChangesNothing) {
    ThreadTuner tuner = TunerAt(15, 15);
    for (int i = 0; i < 50; ++i) {
        tuner.Observe(1, kStep * (i % 2 ? 1.8 : 1.0));  // jitter
        if (i % 10 == 0)
            tuner.Observe(1, 30 * kStep);  // a page fault
    }
    EXPECT_EQ(tuner.Current(), (ThreadCounts{15, 15}));
}

TEST(ThreadTunerTest, KeepsFewerThreadsOnlyWhenTheirStepsAreQuicker) {
    // Slow at every count (say, memory taken by another program): fewer threads are
    // tried, found no quicker, and the tuner goes back and waits longer before it tries
    // again.
    ThreadTuner tuner = TunerAt(15, 15);
    Steady(tuner, ThreadTuner::kSlowSteps, 1, 3 * kStep);
    ASSERT_EQ(tuner.Current().generation, 10);
    Steady(tuner, ThreadTuner::kTrialSteps, 1, 3 * kStep);
    int tries = 0;
    for (int i = 0; i < 300; ++i) {
        tuner.Observe(1, 3 * kStep);
        tries += tuner.Current().generation != 15;
    }
    // Each failed try waits about twice as long as the one before: a few tries, not one
    // every few steps.
    EXPECT_LT(tries, 12 * ThreadTuner::kTrialSteps);

    // Down to one thread and no further, however slow.
    ThreadTuner falling = TunerAt(15, 15);
    RunSteps(falling, 400, [](int threads) { return threads * 100 * kStep; });
    EXPECT_EQ(falling.Current(), (ThreadCounts{1, 1}));
}

TEST(ThreadTunerTest, JudgesEachStepSizeByItsOwnSpeedAndIgnoresPrompts) {
    ThreadTuner tuner = TunerAt(8, 8);
    Steady(tuner, 10, 1, kStep);
    Steady(tuner, 10, 4, 5 * kStep);  // four sequences in a batch cost more, normally
    EXPECT_EQ(tuner.Current().generation, 8);
    tuner.Observe(ThreadTuner::kMaxGenerationTokens + 1, 1000 * kStep);  // a prompt batch
    tuner.Observe(ThreadTuner::kMaxGenerationTokens + 1, 1000 * kStep);
    EXPECT_EQ(tuner.Current().generation, 8);
    Steady(tuner, ThreadTuner::kSlowSteps, 4, 25 * kStep);
    EXPECT_EQ(tuner.Current().generation, 5);
}

TEST(ThreadTunerTest, StartsAGenerationOnWhatTheFreeCoresHoldAndClimbsBackWhenTheyAreFree) {
    int free = 15;
    ThreadTuner tuner = TunerAt(15, 15, 15, [&] { return free; });
    tuner.Start();
    EXPECT_EQ(tuner.Current().generation, 15);

    // Programs started after the load: each generation starts on what they leave, without
    // a step on too many threads (one thread more than the free cores is far slower).
    for (const int left : {7, 11, 8}) {
        free = left;
        tuner.Start();
        EXPECT_EQ(tuner.Current().generation, left);
    }
    // No try goes past the free cores.
    free = 7;
    tuner.Start();
    int tooMany = 0;
    for (int i = 0; i < 1000; ++i) {
        tooMany += tuner.Current().generation > free;
        tuner.Observe(1, Machine(free)(tuner.Current().generation));
    }
    EXPECT_EQ(tooMany, 0);
    EXPECT_EQ(tuner.Current().generation, 7);

    // The programs end: the count climbs back within a few tries, even mid-generation.
    free = 15;
    int steps = 0;
    for (; steps < 3 * ThreadTuner::kLongestRetry && tuner.Current().generation < 15; ++steps)
        tuner.Observe(1, Machine(free)(tuner.Current().generation));
    RunSteps(tuner, ThreadTuner::kTrialSteps, Machine(free));  // to the end of the try
    EXPECT_EQ(tuner.Current().generation, 15);
    // More programs running than cores: the kernel still shares them out, and a quarter
    // of the cores keeps a share.
    free = 0;
    tuner.Start();
    EXPECT_EQ(tuner.Current().generation, 4);
    free = 15;
    tuner.Start();
    EXPECT_EQ(tuner.Current().generation, 15);
}

TEST(ThreadTunerTest, ACountChosenAtABusyMomentClimbsWithinAFewStepsOnceThereIsRoom) {
    const auto moreThreadsHelp = [](int threads) { return 0.1 / threads + 0.001; };
    ThreadTuner tuner(ThreadChoice{{4, 4}, 15, 1.0 / moreThreadsHelp(4)}, [] { return 15; });
    tuner.Start();
    RunSteps(tuner, 3 * (ThreadTuner::kMinSamples + ThreadTuner::kTrialSteps), moreThreadsHelp);
    EXPECT_EQ(tuner.Current().generation, 15);
}

TEST(ThreadTunerTest, LoadThatStartsMidGenerationIsMetWithTheFreeCores) {
    int free = 15;
    ThreadTuner tuner = TunerAt(15, 15, 15, [&] { return free; });
    tuner.Start();
    RunSteps(tuner, 20, Machine(free));
    // With fewer free cores than threads, one slow step is enough to act on.
    free = 7;
    int slowSteps = 0;
    for (int i = 0; i < 40; ++i) {
        const int threads = tuner.Current().generation;
        slowSteps += threads > free;
        tuner.Observe(1, Machine(free)(threads));
    }
    EXPECT_EQ(tuner.Current().generation, 7);
    EXPECT_EQ(slowSteps, 1);
}

// Other programs slow every step against the speed at load (they share the memory
// bandwidth too), so tries at fewer threads come again and again; the free cores were
// read as fewer than they are when the generation started, as just after programs start.
TEST(ThreadTunerTest, AReadingOfTheFreeCoresTakenAtABusyMomentIsLeftWithinAFewSteps) {
    const auto busy = [](int threads) { return threads > 7 ? 5 * kStep * (threads - 7) : 3 * kStep * 7 / threads; };
    int readings = 0;
    ThreadTuner tuner = TunerAt(15, 15, 15, [&] { return readings++ == 0 ? 5 : 7; });
    tuner.Start();
    ASSERT_EQ(tuner.Current().generation, 5);
    int steps = 0;
    for (; steps < 4 * ThreadTuner::kFirstRetry && tuner.Current().generation != 7; ++steps)
        tuner.Observe(1, busy(tuner.Current().generation));
    EXPECT_EQ(tuner.Current().generation, 7);
    EXPECT_LE(steps, ThreadTuner::kFirstRetry);
}

TEST(ThreadTunerTest, AStallWithTheCoresFreeCostsOnlyAFewSteps) {
    ThreadTuner tuner = TunerAt(15, 15, 15, [] { return 15; });
    tuner.Start();
    RunSteps(tuner, 20, Machine(15));
    Steady(tuner, ThreadTuner::kSlowSteps, 1, 5 * kStep);  // a page fault, twice
    ASSERT_LT(tuner.Current().generation, 15);
    int steps = 0;
    for (; steps < ThreadTuner::kFirstRetry && tuner.Current().generation < 15; ++steps)
        tuner.Observe(1, Machine(15)(tuner.Current().generation));
    EXPECT_EQ(tuner.Current().generation, 15);
    EXPECT_LE(steps, 2 * (ThreadTuner::kMinSamples + ThreadTuner::kTrialSteps));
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
        ThreadTuner tuner(ThreadChoice{{c.chosen, c.chosen}, c.ceiling, 1.0 / c.cost(c.chosen)});
        RunSteps(tuner, 20000, c.cost);
        // A try may be under way at the end: it is one rung from where the tuner settled.
        const int now = tuner.Current().generation;
        Steady(tuner, ThreadTuner::kTrialSteps, 1, c.cost(now));
        EXPECT_EQ(tuner.Current().generation, c.settles) << c.machine;
    }
}

// The measurement at load, on made-up step times: each count's steps take `seconds`, and
// a step longer than the limit it is given fails, as llama.cpp's abort makes it.
TEST(ThreadTunerTest, TheMeasurementAlwaysEndsWithACountAndASpeedItMeasured) {
    struct Case {
        const char* machine;
        double (*seconds)(int threads, int tokens);
        int generation;
        int batch;
        double tokensPerSecond;
    };
    const Case cases[] = {
        {"every step far past the first limit (a large model on a slow, busy processor)",
         [](int, int) { return 4.0; }, 15, 15, 0.25},
        {"steps slower the more threads: the larger counts are cut short",
         [](int t, int tokens) { return 0.05 * t * t * tokens; }, 4, 4, 1.0 / 0.8},
        {"more threads quicker", [](int t, int tokens) { return 0.1 * tokens / t; }, 15, 15, 150.0},
    };
    for (const Case& c : cases) {
        const ThreadChoice choice = ChooseThreads({15, 8, 4}, [&](int threads, int tokens, double limit) {
            const double seconds = c.seconds(threads, tokens);
            return seconds > limit ? -1.0 : seconds;
        });
        EXPECT_EQ(choice.counts, (ThreadCounts{c.generation, c.batch})) << c.machine;
        EXPECT_DOUBLE_EQ(choice.tokensPerSecond, c.tokensPerSecond) << c.machine;
        EXPECT_GT(DeviceConfiguration::ScoreForTokensPerSecond(choice.tokensPerSecond), 0.0f) << c.machine;
        EXPECT_EQ(choice.ceiling, 15);
    }
}

// A new pool's first step costs many later ones (its threads start their work). Timed,
// it cut every larger count short, so an idle machine decoded on half its cores.
TEST(ThreadTunerTest, ANewPoolsSlowFirstStepDoesNotLoseItsCount) {
    std::set<int> started;
    const ThreadChoice choice = ChooseThreads({15, 12, 8, 4}, [&](int threads, int tokens, double limit) {
        const double steady = tokens * (threads >= 12 ? 0.007 : threads == 8 ? 0.009 : 0.012);
        const double seconds = started.insert(threads).second ? 0.06 : steady;
        return seconds > limit ? -1.0 : seconds;
    });
    EXPECT_GE(choice.counts.generation, 12);
    EXPECT_GE(choice.counts.batch, 12);
    EXPECT_DOUBLE_EQ(choice.tokensPerSecond, 1.0 / 0.007);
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
    const int free = FreeCores();
    EXPECT_GE(free, 0);
    EXPECT_LE(free, cores);
}

// The program's own threads are not other programs: its decoding threads spin down for a
// while after each step, and read as every core taken.
TEST(ThreadTunerTest, FreeCoresLeaveOutThisProgramsOwnThreads) {
    const int cores = DeviceConfiguration::PhysicalCoreCount();
    if (cores < 2)
        GTEST_SKIP() << "one core";
    const auto freest = [] {
        int most = -1;
        for (int i = 0; i < 5; ++i)
            most = std::max(most, FreeCores());
        return most;
    };
    // Other programs (other tests among them) come and go: a few tries, each from a quiet
    // moment. Counted as others, twice as many spinning threads as cores leave none free.
    bool quiet = false;
    bool leftOut = false;
    for (int attempt = 0; attempt < 10 && !leftOut; ++attempt) {
        if (freest() < cores / 2)
            continue;
        quiet = true;
        leftOut = WhileSpinning(2 * cores, freest) >= cores / 2;
    }
    if (!quiet)
        GTEST_SKIP() << "other programs on this machine already take the cores";
    EXPECT_TRUE(leftOut);
}

// Other programs taking every core after the speed was measured: the steps of a context
// decoding on several threads of its kept pool slow down many times over, and the
// tuner gives threads up. Not timed: it only needs the load to make the steps several
// times slower than they were just before it started. On the benchmarks' model made
// shallow, whose steps take milliseconds as a real model's do: the tiny model's take
// microseconds, which any other program on a shared machine can double.
TEST(ThreadTunerTest, StepsDownWhenABusyLoopTakesTheCores) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one CPU: several decoding threads are already as slow as under load";
    const QString dir = tq::test::MakeTempDir(QStringLiteral("busy-loop"));
    const QString path = QDir(dir).filePath(QStringLiteral("shallow.gguf"));
    ASSERT_TRUE(tq::test::MakeShallowBenchModel(path));
    const auto cleanUp = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    auto model = LM::Load(path);
    ASSERT_NE(model, nullptr);
    constexpr int kThreads = 4;
    model->Internals().pool->SetThreadCount(kThreads);
    ContextLease lease = model->Internals().pool->Acquire();
    llama_token token = 1;
    int position = 0;
    auto step = [&] {
        if (++position == int(llama_n_ctx(lease->context))) {
            lease->Forget();
            position = 1;
        }
        ASSERT_EQ(lease->Decode(llama_batch_get_one(&token, 1)), 0);
    };
    // The speed at load, measured here on the kept pool, is what the tuner judges by.
    const auto measure = [&] {
        lease->threads = ThreadTuner(ThreadChoice{{kThreads, kThreads}, kThreads, 0.0});
        std::vector<double> steps;
        for (int i = 0; i < 40; ++i) {
            const auto start = std::chrono::steady_clock::now();
            step();
            steps.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::nth_element(steps.begin(), steps.begin() + 20, steps.end());
        lease->threads = ThreadTuner(ThreadChoice{{kThreads, kThreads}, kThreads, 1.0 / steps[20]});
    };
    // Fewer steps than the tuner waits before it looks around on its own.
    const auto fewestCount = [&] {
        int fewest = kThreads;
        for (int i = 0; i < ThreadTuner::kFirstRetry / 2 && fewest == kThreads; ++i) {
            step();
            fewest = std::min(fewest, lease->threads.Current().generation);
        }
        return fewest;
    };
    // Other programs alone must not make it step down, or the busy loop proves nothing
    // (a burst of them may pass).
    bool quiet = false;
    for (int attempt = 0; attempt < 3 && !quiet; ++attempt) {
        measure();
        quiet = fewestCount() == kThreads;
    }
    if (!quiet)
        GTEST_SKIP() << "other programs on this machine already take the cores";

    measure();
    EXPECT_LT(WhileSpinning(3 * int(std::max(1u, std::thread::hardware_concurrency())), fewestCount), kThreads);
}

}  // namespace
