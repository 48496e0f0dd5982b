#pragma once

// Inside the kit only: how many worker threads llama.cpp decodes with.

#include <cstdint>
#include <functional>
#include <map>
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
// chosen generation count and the two largest. Fewest first: the smallest count is the
// one a busy machine can still run quickly, and it is timed to the end however slow it
// is, so the measurement always ends with a count and a speed it measured. A larger
// count whose steps take far longer than the best so far is cut short. Well under a
// second on a model of half a billion weights.
ThreadChoice ChooseThreads(const std::vector<int>& candidates, const StepTimer& timeStep);

// How many physical cores other programs leave free right now, by the kernel's count of
// threads that run or wait to run, less `ownRunning` of this process's (the caller among
// them); negative when the count cannot be read.
int FreeCores(int ownRunning);

// One context's decoding threads while it runs.
//  - Every generation step is timed and judged against the quickest steps seen for its
//    size at any count (from the start, the speed measured at load). Steps at less than
//    half that speed twice in a row (one alone may be a page fault) mean that other
//    programs took cores: ggml's threads then wait for each other at every barrier, so a
//    step can take a hundred times as long. The tuner tries fewer threads at once (two
//    thirds, or as many as the cores other programs leave room for) and keeps them when
//    their steps are quicker.
//  - A generation starts on the count that settled while the machine had room, or on as
//    many as the cores other programs leave free now (at least a quarter of the ceiling)
//    when that count is more than twice those: one step on far too many threads can cost
//    more than a whole answer on the right number.
//  - Now and then a neighbouring count (one up, then one down, by turns) is tried for a
//    few steps and kept when its steps are clearly quicker: so the count climbs back once
//    the load is gone, or past what a busy moment at load time chose, and settles where
//    steps are quickest. A try up ends at its first step that is far slower; a try
//    that fails doubles the wait before the next. With room above the count when a
//    generation starts, or after a try up was kept, the next try up comes at once.
class ThreadTuner {
public:
    // FreeCores, or another source of it (tests); none: not known.
    using FreeCoresSource = std::function<int(int ownRunning)>;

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
        std::size_t from = 0;  // the rung to go back to
        int tokens = 0;
        double before = 0.0;  // the step it must beat
        std::vector<double> seconds;
        Windows fromWindows;
    };
    double Reference(int tokens) const;
    std::size_t RungAtMost(int threads, std::size_t from) const;
    // The threads worth running beside other programs now: FreeCores, but at least a
    // quarter of the ceiling; negative when not known.
    int Room(int ownRunning) const;
    int Quarter() const;
    void LookUpSoonWithRoom(int room);
    void StartTrial(std::size_t rung, int tokens, double before, bool slow);
    void EndTrial(bool kept);
    void Move(std::size_t rung);

    ThreadCounts chosen_;
    FreeCoresSource freeCores_;
    std::vector<int> rungs_;  // generation counts, most first
    std::size_t rung_ = 0;
    std::size_t home_ = 0;  // where the tuner settled while the machine had room
    Windows windows_;       // recent steps at the current count
    std::map<int, double> best_;  // quickest median step by tokens, at any count
    Trial trial_;
    bool tryUpNext_ = true;
    std::vector<double> slowSteps_;  // in a row
    int slowHold_ = 0;               // steps before slow steps may start another try
    int slowHoldLength_ = kMinSamples;
    int retryInterval_ = kFirstRetry;
    int stepsUntilTrial_ = kFirstRetry;
    int lastRunning_ = 1;  // threads that ran the last step
};

}  // namespace TessalineQuillmere::ModelKit
