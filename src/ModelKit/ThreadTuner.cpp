#include "ModelKit/ThreadTuner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace TessalineQuillmere::ModelKit {
namespace {

// Below this many weights per thread, starting and joining the threads costs more than
// the share of a step they take over.
constexpr std::uint64_t kWeightsPerThread = 20'000'000;
constexpr int kProbeSteps = 5;
constexpr int kProbeBatch = 16;
// A probe step may take this many times the best step so far before its count loses:
// on a busy machine too many threads can make one step take seconds.
constexpr double kProbePatience = 3.0;
// A new pool's first step, or a context's first batch of a size, starts work that later
// ones skip (tens of milliseconds on an idle machine): untimed, but still stopped where
// too many threads would take seconds.
constexpr double kWarmUpPatience = 10.0;
// Past this, the first count's steps are slow enough that fewer of them tell as much.
constexpr double kLongProbeStep = 1.0;  // seconds
constexpr double kNoLimit = std::numeric_limits<double>::infinity();
// A larger count wins unless it measured clearly slower: a few steps on a shared machine
// are noisy, and without other programs more threads are quicker (a busy machine makes
// them far slower, which shows, and the tuner steps down from there).
constexpr double kLargerCountTolerance = 1.1;

double MedianOf(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The quickest of `steps` decodes of `tokens` tokens at `threads`, after one untimed;
// negative when a decode failed or took more than `limit`. The quickest, not a middle
// one: whatever else runs only ever slows a step, and the count measured just after
// another still shares the processor with that one's threads winding down.
double QuickestStep(const StepTimer& timeStep, int threads, int tokens, int steps, double limit) {
    if (timeStep(threads, tokens, kWarmUpPatience * limit) < 0)
        return -1.0;
    double quickest = -1.0;
    for (int i = 0; i < steps; ++i) {
        const double seconds = timeStep(threads, tokens, limit);
        if (seconds < 0)
            return -1.0;
        quickest = quickest < 0 ? seconds : std::min(quickest, seconds);
        if (seconds > kLongProbeStep)
            break;
    }
    return quickest;
}

// The count, fewest first, whose `measure` (seconds under a limit, negative past it) is
// quickest, larger counts winning near-ties; the fewest is measured without a limit.
// {count, seconds}; seconds 0 only when every measurement failed.
template <typename Measure>
std::pair<int, double> Quickest(const std::set<int, std::greater<>>& counts, const Measure& measure) {
    std::pair<int, double> chosen{*counts.rbegin(), 0.0};
    double best = 0.0;
    for (auto threads = counts.rbegin(); threads != counts.rend(); ++threads) {
        const double seconds = measure(*threads, best > 0 ? kProbePatience * best : kNoLimit);
        if (seconds > 0 && (best == 0.0 || seconds < kLargerCountTolerance * best)) {
            best = best == 0.0 ? seconds : std::min(best, seconds);
            chosen = {*threads, seconds};
        }
    }
    return chosen;
}

}  // namespace

std::vector<int> ThreadCandidates(const llama_model* model, int physicalCores) {
    const auto bySize = std::max<std::uint64_t>(1, llama_model_n_params(model) / kWeightsPerThread);
    const int most = int(std::clamp<std::uint64_t>(bySize, 1, std::uint64_t(std::max(1, physicalCores))));
    // All, three quarters, half and a quarter: where memory bandwidth runs out lies
    // somewhere between.
    std::set<int, std::greater<>> counts{most, (3 * most + 3) / 4, (most + 1) / 2, (most + 3) / 4};
    return {counts.begin(), counts.end()};
}

ThreadChoice ChooseThreads(const std::vector<int>& candidates, const StepTimer& timeStep) {
    ThreadChoice choice;
    if (candidates.empty())
        return choice;
    choice.ceiling = *std::max_element(candidates.begin(), candidates.end());
    const auto [generation, step] =
        Quickest({candidates.begin(), candidates.end()},
                 [&](int threads, double limit) { return QuickestStep(timeStep, threads, 1, kProbeSteps, limit); });
    choice.counts.generation = generation;
    choice.tokensPerSecond = step > 0 ? 1.0 / step : 0.0;
    // Prompts: the generation count and the two largest (more threads win unless other
    // programs hold cores; then, as for generation, fewer win by far).
    std::set<int, std::greater<>> batchCounts{generation};
    batchCounts.insert(candidates.begin(), candidates.begin() + std::ptrdiff_t(std::min<std::size_t>(2, candidates.size())));
    choice.counts.batch = batchCounts.size() == 1
                              ? generation
                              : Quickest(batchCounts, [&](int threads, double limit) {
                                    return QuickestStep(timeStep, threads, kProbeBatch, 1, limit);
                                }).first;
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

ThreadTuner::ThreadTuner(const ThreadChoice& choice, FreeCoresSource freeCores)
    : chosen_(choice.counts), freeCores_(std::move(freeCores)) {
    chosen_.generation = std::max(1, chosen_.generation);
    chosen_.batch = std::max(1, chosen_.batch);
    ceiling_ = std::max(choice.ceiling, chosen_.generation);
    // Each rung about two thirds of the one above (15, 10, 6, 4, 2, 1), the chosen one
    // among them. The free cores may call for a count between rungs; the tries from there
    // go to the rungs either side, far enough apart for their steps to differ clearly.
    for (int threads = ceiling_;; threads = std::max(1, threads * 2 / 3)) {
        rungs_.insert(threads);
        if (threads == 1)
            break;
    }
    rungs_.insert(chosen_.generation);
    current_ = home_ = chosen_.generation;
    if (choice.tokensPerSecond > 0)
        best_[1] = 1.0 / choice.tokensPerSecond;
}

ThreadCounts ThreadTuner::Current() const {
    // Prompt threads follow in the same proportion: they wait for the same cores.
    const int batch = std::clamp(int(std::lround(double(chosen_.batch) * current_ / chosen_.generation)), 1,
                                 std::max(chosen_.batch, ceiling_));
    return {current_, batch};
}

double ThreadTuner::Reference(int tokens) const {
    if (const auto found = best_.find(tokens); found != best_.end())
        return found->second;
    // A step of several tokens costs less than that many single steps, so this errs long.
    if (const auto single = best_.find(1); single != best_.end())
        return single->second * tokens;
    return 0.0;
}

int ThreadTuner::Above(int threads) const {
    const auto above = rungs_.lower_bound(threads);  // most first: the ones before are more
    return above == rungs_.begin() ? 0 : *std::prev(above);
}

int ThreadTuner::Below(int threads) const {
    const auto below = rungs_.upper_bound(threads);
    return below == rungs_.end() ? 0 : *below;
}

int ThreadTuner::Room() const {
    if (!freeCores_)
        return -1;
    const int free = freeCores_();
    // Where other programs hold more than the machine's cores, the kernel still shares the
    // processors out: a quarter of the cores keeps a share and seldom waits at a barrier.
    return free < 0 ? -1 : std::clamp(free, Quarter(), ceiling_);
}

int ThreadTuner::Quarter() const { return (ceiling_ + 3) / 4; }

void ThreadTuner::Move(int threads) {
    if (threads != current_)
        windows_.clear();  // they timed another count
    current_ = threads;
}

void ThreadTuner::Start() {
    if (trial_.active) {  // a try cut off by the pause between generations counts for nothing
        current_ = trial_.from;
        windows_ = std::move(trial_.fromWindows);
        trial_ = Trial{};
    }
    slowSteps_.clear();
    // No step on more threads than the free cores hold: one thread more than those makes
    // every step wait for it at every barrier, and a step can take a hundred times as long.
    if (const int room = Room(); room >= 0) {
        Move(std::min(home_, room));
        LookUpSoonWithRoom(room);
    }
}

void ThreadTuner::LookUpSoonWithRoom(int room) {
    // A count chosen at a busy moment climbs within a few steps once there is room above it.
    if (room > current_ && Above(current_) != 0) {
        tryUpNext_ = true;
        stepsUntilTrial_ = std::min(stepsUntilTrial_, kMinSamples);
    }
}

void ThreadTuner::StartTrial(int threads, int tokens, double before, bool slow) {
    trial_ = Trial{true, slow, current_, tokens, before, {}, std::move(windows_)};
    windows_.clear();
    current_ = threads;
}

void ThreadTuner::EndTrial(bool kept) {
    const bool up = current_ > trial_.from;
    if (kept) {
        if (trial_.slow) {
            slowHoldLength_ = kMinSamples;
            tryUpNext_ = true;  // to see first whether the load has gone
        } else {
            home_ = current_;
        }
        retryInterval_ = kFirstRetry;
    } else {
        current_ = trial_.from;
        windows_ = std::move(trial_.fromWindows);
        if (trial_.slow) {
            slowHold_ = slowHoldLength_;
            slowHoldLength_ = std::min(2 * slowHoldLength_, kLongestRetry);
        } else {
            retryInterval_ = std::min(2 * retryInterval_, kLongestRetry);
        }
    }
    // Under a steady load every step is slow against the speed at load, so tries at fewer
    // threads come again and again: one that failed leaves the next look around where it was.
    if (kept || !trial_.slow)
        stepsUntilTrial_ = retryInterval_;
    if (kept && up && Above(current_) != 0) {  // the next count up may be quicker still
        tryUpNext_ = true;
        stepsUntilTrial_ = kMinSamples;
    }
    // After slow steps, with room above the count now, the count looks up within a few
    // steps: the slowness was a moment's stall (a page fault, a burst of another program),
    // or the free cores were read at a busy moment, as when other programs start.
    if (trial_.slow)
        LookUpSoonWithRoom(Room());
    trial_ = Trial{};
}

void ThreadTuner::Observe(int tokens, double seconds) {
    if (tokens <= 0 || tokens > kMaxGenerationTokens || !(seconds >= 0.0))
        return;
    Window& window = windows_[tokens];
    window.Add(seconds);
    if (window.seconds.size() >= std::size_t(kMinSamples)) {
        const double median = window.Median();
        auto [best, added] = best_.try_emplace(tokens, median);
        best->second = std::min(best->second, median);
    }
    if (slowHold_ > 0)
        --slowHold_;

    if (trial_.active) {
        if (tokens != trial_.tokens)
            return;
        trial_.seconds.push_back(seconds);
        const double median = MedianOf(trial_.seconds);
        if (!trial_.slow && seconds > kSlowFactor * trial_.before)
            EndTrial(false);  // a step that slow costs more than the try could win
        else if (int(trial_.seconds.size()) >= kMinSamples && median < kFarFaster * trial_.before)
            EndTrial(true);
        else if (int(trial_.seconds.size()) >= kTrialSteps)
            EndTrial(median < kClearlyFaster * trial_.before);
        return;
    }

    const double reference = Reference(tokens);
    const bool slow = reference > 0 && seconds > kSlowFactor * reference;
    if (slow)
        slowSteps_.push_back(seconds);
    else
        slowSteps_.clear();
    // Not below a quarter of the cores when other programs are known to hold them: on a
    // machine busy past its cores every count is slow against the speed at load.
    if (slow && slowHold_ == 0 && Below(current_) != 0 && (!freeCores_ || current_ > Quarter())) {
        // Two thirds of the threads, or as many as other programs leave room for. One slow
        // step alone may be a page fault; with fewer free cores than threads it is not.
        const int room = Room();
        if (int(slowSteps_.size()) >= kSlowSteps || (room >= 0 && room < current_)) {
            const int target = room >= 0 && room < current_ ? std::min(room, Below(current_)) : Below(current_);
            StartTrial(target, tokens, *std::min_element(slowSteps_.begin(), slowSteps_.end()), true);
            slowSteps_.clear();
            return;
        }
    }

    if (--stepsUntilTrial_ > 0)
        return;
    if (window.seconds.size() < std::size_t(kMinSamples)) {
        stepsUntilTrial_ = kMinSamples;
        return;
    }
    const bool up = Above(current_) != 0 && (tryUpNext_ || Below(current_) == 0);
    tryUpNext_ = !up;
    if (up) {
        // No further than the free cores hold now: one thread past them costs far more than
        // the try could win.
        const int room = Room();
        if (room < 0 || room > current_)
            StartTrial(room < 0 ? Above(current_) : std::min(Above(current_), room), tokens, window.Median(), false);
        else
            stepsUntilTrial_ = retryInterval_;
    } else if (Below(current_) != 0) {
        StartTrial(Below(current_), tokens, window.Median(), false);
    } else {
        stepsUntilTrial_ = retryInterval_;
    }
}

}  // namespace TessalineQuillmere::ModelKit
