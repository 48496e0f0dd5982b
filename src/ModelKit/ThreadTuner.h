#pragma once

// Inside the kit only: how many worker threads llama.cpp decodes with.

#include <cstdint>
#include <map>
#include <utility>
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
    double tokensPerSecond = 0.0;  // generation speed at the chosen count
};

// Counts worth trying for a model, most first: one per physical core at most, and no
// more than the model's size pays for (a small model's step is over before more threads
// would have started, so a toy model decodes on one thread).
std::vector<int> ThreadCandidates(const llama_model* model, int physicalCores);

// Times a few generation steps at each candidate count, then a short prompt batch at the
// chosen generation count and the two largest, on a context whose memory is cleared afterwards and whose abort callback
// is then `abort`. Well under a second on a model of half a billion weights (a count
// whose steps take far longer than the best one's is cut short); a single candidate
// costs a handful of tiny steps.
ThreadChoice ChooseThreads(llama_context* context, llama_token token, const std::vector<int>& candidates,
                           ggml_abort_callback abort, void* abortData);

// One context's decoding threads while it runs. Every generation step is timed; steps
// that take several times the running median at that thread count, twice in a row (one
// alone may be a page fault), mean that other programs took cores (ggml's threads then
// wait for each other in every step), so the counts step down at once. Now and then a neighbouring count (one up, then one down,
// by turns) is tried for a few steps and kept when its median step is clearly shorter:
// so the counts climb back once the load is gone, or past what a busy moment at load
// time chose, and settle where steps are quickest. A try that fails doubles the wait
// before the next.
class ThreadTuner {
public:
    explicit ThreadTuner(const ThreadChoice& choice = {});

    // llama_decode, timed, applying the counts that the last steps call for.
    int32_t Decode(llama_context* context, const llama_batch& batch);

    // The decision alone: a step of `tokens` tokens took `seconds`.
    void Observe(int tokens, double seconds);

    ThreadCounts Current() const;

    static constexpr double kSlowFactor = 4.0;
    static constexpr int kSlowSteps = 2;
    static constexpr double kClearlyFaster = 0.95;
    static constexpr int kWindow = 15;
    static constexpr int kMinSamples = 5;
    static constexpr int kTrialSteps = 8;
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
    struct Trial {
        bool active = false;
        std::size_t from = 0;  // the rung to go back to
        int tokens = 0;
        std::vector<double> seconds;
    };
    const Window* Full(std::size_t rung, int tokens) const;
    void StartTrial(int tokens);
    void EndTrial(bool kept);

    ThreadCounts chosen_;
    std::vector<int> rungs_;  // generation counts, most first
    std::size_t rung_ = 0;
    Trial trial_;
    bool tryUpNext_ = true;
    int slowSteps_ = 0;  // in a row
    int retryInterval_ = kFirstRetry;
    int stepsUntilTrial_ = kFirstRetry;
    std::map<std::pair<int, int>, Window> windows_;  // by (threads, tokens in the step)
    ThreadCounts applied_{0, 0};
};

}  // namespace TessalineQuillmere::ModelKit
