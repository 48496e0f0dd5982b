#include "ModelKit/ThreadTuner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace TessalineQuillmere::ModelKit {
namespace {

using Clock = std::chrono::steady_clock;

// Below this many weights per thread, starting and joining the threads costs more than
// the share of a step they take over.
constexpr std::uint64_t kWeightsPerThread = 20'000'000;
constexpr int kProbeWarmUp = 1;
constexpr int kProbeSteps = 3;
constexpr int kProbeBatch = 16;
// A probe step may take this many times the best step so far before its count loses:
// on a busy machine too many threads can make one step take seconds.
constexpr double kProbePatience = 3.0;
constexpr double kFirstProbeLimit = 1.0;  // seconds
// A larger count wins unless it measured clearly slower: a few steps on a shared machine
// are noisy, and without other programs more threads are quicker (a busy machine makes
// them far slower, which shows, and the tuner steps down from there).
constexpr double kLargerCountTolerance = 1.1;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double MedianOf(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void Restart(llama_context* context, int threads) {
    llama_memory_clear(llama_get_memory(context), true);
    llama_set_n_threads(context, threads, threads);
}

bool PastDeadline(void* data) { return Clock::now() > *static_cast<Clock::time_point*>(data); }

// Seconds of one decode of `count` copies of a token; negative when it failed or took
// longer than `limit` (llama.cpp stops it then).
double TimedDecode(llama_context* context, llama_token token, int count, double limit) {
    std::vector<llama_token> tokens(std::size_t(count), token);
    const auto start = Clock::now();
    Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    llama_set_abort_callback(context, PastDeadline, &deadline);
    const int32_t rc = llama_decode(context, llama_batch_get_one(tokens.data(), count));
    llama_set_abort_callback(context, nullptr, nullptr);
    return rc == 0 ? Seconds(Clock::now() - start) : -1.0;
}

// The median step at `threads`; negative when a step took more than `limit`.
double GenerationStep(llama_context* context, llama_token token, int threads, double limit) {
    Restart(context, threads);
    std::vector<double> steps;
    for (int i = 0; i < kProbeWarmUp + kProbeSteps; ++i) {
        const double seconds = TimedDecode(context, token, 1, limit);
        if (seconds < 0)
            return -1.0;
        if (i >= kProbeWarmUp)
            steps.push_back(seconds);
    }
    return MedianOf(steps);
}

}  // namespace

std::vector<int> ThreadCandidates(const llama_model* model, int physicalCores) {
    const auto bySize = std::max<std::uint64_t>(1, llama_model_n_params(model) / kWeightsPerThread);
    const int most = int(std::clamp<std::uint64_t>(bySize, 1, std::uint64_t(std::max(1, physicalCores))));
    // All, half and a quarter: where memory bandwidth runs out lies somewhere between.
    std::set<int, std::greater<>> counts{most, (most + 1) / 2, (most + 3) / 4};
    return {counts.begin(), counts.end()};
}

ThreadChoice ChooseThreads(llama_context* context, llama_token token, const std::vector<int>& candidates,
                           ggml_abort_callback abort, void* abortData) {
    ThreadChoice choice;
    choice.ceiling = candidates.empty() ? 1 : candidates.front();
    double best = 0.0;
    // Fewest first: the smallest count is the one a busy machine can still run quickly,
    // and it bounds how long a larger count may take.
    for (auto threads = candidates.rbegin(); threads != candidates.rend(); ++threads) {
        const double step = GenerationStep(context, token, *threads, best > 0 ? kProbePatience * best : kFirstProbeLimit);
        if (step > 0 && (best == 0.0 || step < kLargerCountTolerance * best)) {
            best = best == 0.0 ? step : std::min(best, step);
            choice.counts.generation = *threads;
            choice.tokensPerSecond = 1.0 / step;
        }
    }
    // Prompts: the generation count and the two largest (more threads win unless other
    // programs hold cores; then, as for generation, fewer win by far).
    std::set<int, std::greater<>> batchCounts{choice.counts.generation};
    batchCounts.insert(candidates.begin(), candidates.begin() + std::ptrdiff_t(std::min<std::size_t>(2, candidates.size())));
    choice.counts.batch = choice.counts.generation;
    if (batchCounts.size() > 1) {
        double fastest = 0.0;
        for (auto threads = batchCounts.rbegin(); threads != batchCounts.rend(); ++threads) {
            Restart(context, *threads);
            const double seconds =
                TimedDecode(context, token, kProbeBatch, fastest > 0 ? kProbePatience * fastest : kFirstProbeLimit);
            if (seconds > 0 && (fastest == 0.0 || seconds < kLargerCountTolerance * fastest)) {
                fastest = fastest == 0.0 ? seconds : std::min(fastest, seconds);
                choice.counts.batch = *threads;
            }
        }
    }
    Restart(context, choice.counts.generation);
    llama_set_n_threads(context, choice.counts.generation, choice.counts.batch);
    llama_set_abort_callback(context, abort, abortData);
    return choice;
}

void ThreadTuner::Window::Add(double value) {
    if (seconds.size() < std::size_t(kWindow)) {
        seconds.push_back(value);
        return;
    }
    seconds[next] = value;
    next = (next + 1) % seconds.size();
}

double ThreadTuner::Window::Median() const { return MedianOf(seconds); }

ThreadTuner::ThreadTuner(const ThreadChoice& choice) : chosen_(choice.counts) {
    chosen_.generation = std::max(1, chosen_.generation);
    chosen_.batch = std::max(1, chosen_.batch);
    const int ceiling = std::max(choice.ceiling, chosen_.generation);
    // Each rung about two thirds of the one above (15, 10, 6, 4, 2, 1), the chosen one among them.
    std::set<int, std::greater<>> rungs{chosen_.generation};
    for (int threads = ceiling;; threads = std::max(1, threads * 2 / 3)) {
        rungs.insert(threads);
        if (threads == 1)
            break;
    }
    rungs_.assign(rungs.begin(), rungs.end());
    rung_ = std::size_t(std::find(rungs_.begin(), rungs_.end(), chosen_.generation) - rungs_.begin());
}

ThreadCounts ThreadTuner::Current() const {
    const int generation = rungs_[rung_];
    // Prompt threads follow in the same proportion: they wait for the same cores.
    const int batch = std::clamp(int(std::lround(double(chosen_.batch) * generation / chosen_.generation)), 1,
                                 std::max(chosen_.batch, rungs_.front()));
    return {generation, batch};
}

const ThreadTuner::Window* ThreadTuner::Full(std::size_t rung, int tokens) const {
    const auto found = windows_.find({rungs_[rung], tokens});
    return found != windows_.end() && int(found->second.seconds.size()) >= kMinSamples ? &found->second : nullptr;
}

void ThreadTuner::StartTrial(int tokens) {
    const bool up = rung_ > 0 && (tryUpNext_ || rung_ + 1 == rungs_.size());
    const bool down = !up && rung_ + 1 < rungs_.size();
    tryUpNext_ = !up;
    if (!up && !down)
        return;
    trial_ = Trial{true, rung_, tokens, {}};
    rung_ = up ? rung_ - 1 : rung_ + 1;
}

void ThreadTuner::EndTrial(bool kept) {
    if (!kept)
        rung_ = trial_.from;
    retryInterval_ = kept ? kFirstRetry : std::min(2 * retryInterval_, kLongestRetry);
    stepsUntilTrial_ = retryInterval_;
    trial_ = Trial{};
}

void ThreadTuner::Observe(int tokens, double seconds) {
    if (tokens <= 0 || tokens > kMaxGenerationTokens || !(seconds >= 0.0))
        return;
    // Judged by this count's own recent steps, or the next count down's when it has none.
    const Window* reference = Full(rung_, tokens);
    if (!reference && rung_ + 1 < rungs_.size())
        reference = Full(rung_ + 1, tokens);
    if (reference && seconds > kSlowFactor * reference->Median()) {
        if (trial_.active) {
            EndTrial(false);  // the count tried is the trouble, not the one before it
        } else if (++slowSteps_ >= kSlowSteps) {
            slowSteps_ = 0;
            rung_ = std::min(rung_ + 1, rungs_.size() - 1);
            stepsUntilTrial_ = retryInterval_;
            tryUpNext_ = true;  // to see first whether the load has gone
        }
        return;  // not part of any median: it measured the other programs
    }
    slowSteps_ = 0;
    windows_[{rungs_[rung_], tokens}].Add(seconds);
    if (trial_.active) {
        if (tokens != trial_.tokens)
            return;
        trial_.seconds.push_back(seconds);
        if (int(trial_.seconds.size()) < kTrialSteps)
            return;
        const Window* before = Full(trial_.from, tokens);
        EndTrial(!before || MedianOf(trial_.seconds) < kClearlyFaster * before->Median());
        return;
    }
    if (--stepsUntilTrial_ > 0)
        return;
    if (Full(rung_, tokens))
        StartTrial(tokens);
    else
        stepsUntilTrial_ = kMinSamples;
}

int32_t ThreadTuner::Decode(llama_context* context, const llama_batch& batch) {
    const ThreadCounts counts = Current();
    if (!(counts == applied_)) {
        llama_set_n_threads(context, counts.generation, counts.batch);
        applied_ = counts;
    }
    const auto start = Clock::now();
    const int32_t rc = llama_decode(context, batch);
    if (rc == 0)
        Observe(batch.n_tokens, Seconds(Clock::now() - start));
    return rc;
}

}  // namespace TessalineQuillmere::ModelKit
