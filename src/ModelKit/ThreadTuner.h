#pragma once

// Inside the kit only: how many worker threads llama.cpp decodes with.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <llama.h>

namespace TessalineQuillmere::ModelKit {

// Prompt evaluation is arithmetic over many tokens at once and gains from every core;
// generating one token at a time mostly reads the weights, and each thread more also
// means one more thread that every step must wait for. So the two counts differ.
struct ThreadCounts {
    int generation = 1;
    int batch = 1;
    bool operator==(const ThreadCounts&) const = default;
};

// What the measurement at load time found.
struct ThreadChoice {
    ThreadCounts counts;
    int ceiling = 1;               // the most threads worth trying later (the largest candidate)
    double tokensPerSecond = 0.0;  // generation speed measured at the chosen count
};

// Counts worth trying for a model, most first: one per physical core at most, and no
// more than the model's size pays for (a small model's step is over before more threads
// would have started, so a toy model decodes on one thread).
std::vector<int> ThreadCandidates(const llama_model* model, int physicalCores);

// One timed decode of `tokens` tokens on `threads` threads, for the measurement: its
// seconds, or a negative value when it failed or ran past `limit` seconds (it is
// stopped there).
using StepTimer = std::function<double(int threads, int tokens, double limit)>;

// Times a few generation steps at each candidate count, then a short prompt batch at the
// chosen generation count and the two largest, each after an untimed one (a new pool's
// first step costs several later ones, and would lose its count). Fewest first: the
// smallest count is the one a busy machine can still run quickly, and it is timed to the
// end however slow it is, so the measurement always ends with a count and a speed it
// measured. A larger count whose steps take far longer than the best so far is cut
// short. Well under a second on a model of half a billion weights.
ThreadChoice ChooseThreads(const std::vector<int>& candidates, const StepTimer& timeStep);

// One context's decoding threads while it runs.
//  - A generation starts on the count that settled while the machine had room, or on as
//    many as the cores other programs leave free now (at least a quarter of the ceiling)
//    when those are fewer: one thread more than the free cores makes every step wait for
//    it at every barrier, and a step can take a hundred times as long.
//  - Every generation step is timed and judged against the quickest steps seen for its
//    size at any count (from the start, the speed measured at load). A step at less
//    than half that speed while fewer cores are free than threads run, or two in a row
//    (one alone may be a page fault), mean that other programs took cores. The tuner
//    tries fewer threads at once (two thirds, or as many as the free cores) and keeps
//    them when their steps are quicker.
//  - Now and then a neighbouring rung (one up, then one down, by turns) is tried for a
//    few steps and kept when its steps are clearly quicker: so the count climbs back once
//    the load is gone, or past what a busy moment at load time chose, and settles where
//    steps are quickest. A try up goes no further than the free cores and ends at its
//    first step that is far slower; a try that fails doubles the wait before the next.
//    With room above the count when a generation starts, after a try at fewer threads
//    for slow steps, or after a try up was kept, the next try up comes at once.
class ThreadTuner {
public:
    // FreeCores, or another source of it (tests); none: not known.
    using FreeCoresSource = std::function<int()>;

    explicit ThreadTuner(const ThreadChoice& choice = {}, FreeCoresSource freeCores = {});

    // The counts for the next step.
    ThreadCounts Current() const;

    // A generation starts on this context (its threads are idle now).
    void Start();

    // A step of `tokens` tokens at the current counts took `seconds`.
    void Observe(int tokens, double seconds);

    static constexpr double kSlowFactor = 2.0;
    static constexpr int kSlowSteps = 2;
    static constexpr double kClearlyFaster = 0.95;
    static constexpr double kFarFaster = 0.5;  // a try this much quicker is kept at once
    static constexpr int kWindow = 5;
    static constexpr int kMinSamples = 3;
    static constexpr int kTrialSteps = 6;
    static constexpr int kFirstRetry = 64;
    static constexpr int kLongestRetry = 4096;
    // Steps of more tokens than this are prompt evaluation, not judged.
    static constexpr int kMaxGenerationTokens = 16;

private:
    struct Window {
        std::vector<double> seconds;
        std::size_t next = 0;
        void Add(double value);
        double Median() const;
    };
    using Windows = std::map<int, Window>;  // by tokens in the step
    struct Trial {
        bool active = false;
        bool slow = false;     // a reaction to slow steps rather than a look around
        int from = 0;          // the count to go back to
        int tokens = 0;
        double before = 0.0;  // the step it must beat
        std::vector<double> seconds;
        Windows fromWindows;
    };
    double Reference(int tokens) const;
    int Above(int threads) const;  // the next rung up; 0 at the top
    int Below(int threads) const;  // the next rung down; 0 at one thread
    // The threads worth running beside other programs now: FreeCores, but at least a
    // quarter of the ceiling; negative when not known.
    int Room() const;
    int Quarter() const;
    void LookUpSoonWithRoom(int room);
    void StartTrial(int threads, int tokens, double before, bool slow);
    void EndTrial(bool kept);
    void Move(int threads);

    ThreadCounts chosen_;
    FreeCoresSource freeCores_;
    int ceiling_ = 1;
    std::set<int, std::greater<>> rungs_;  // generation counts it tries, most first
    int current_ = 1;
    int home_ = 1;    // where the tuner settled while the machine had room
    Windows windows_;  // recent steps at the current count
    std::map<int, double> best_;  // quickest median step by tokens, at any count
    Trial trial_;
    bool tryUpNext_ = true;
    std::vector<double> slowSteps_;  // in a row
    int slowHold_ = 0;               // steps before slow steps may start another try
    int slowHoldLength_ = kMinSamples;
    int retryInterval_ = kFirstRetry;
    int stepsUntilTrial_ = kFirstRetry;
};

}  // namespace TessalineQuillmere::ModelKit
