#include "ModelKit/ThreadTuner.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <thread>
#include <utility>

#include "ModelKit/DeviceConfiguration.h"

namespace TessalineQuillmere::ModelKit {
namespace {

// Below this many weights per thread, starting and joining the threads costs more than
// the share of a step they take over.
constexpr std::uint64_t kWeightsPerThread = 20'000'000;
constexpr int kProbeWarmUp = 1;
constexpr int kProbeSteps = 3;
constexpr int kProbeBatch = 16;
// A probe step may take this many times the best step so far before its count loses:
// on a busy machine too many threads can make one step take seconds.
constexpr double kProbePatience = 3.0;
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

// The median generation step at `threads`; negative when a step failed or took more than
// `limit`.
double GenerationStep(const StepTimer& timeStep, int threads, double limit) {
    std::vector<double> steps;
    for (int i = 0; i < kProbeWarmUp + kProbeSteps; ++i) {
        const double seconds = timeStep(threads, 1, limit);
        if (seconds < 0)
            return -1.0;
        if (i >= kProbeWarmUp)
            steps.push_back(seconds);
        if (seconds > kLongProbeStep && !steps.empty())
            break;
    }
    return MedianOf(steps);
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

int ReadRunningThreads() {
    // The fourth field is "running/all": threads that run or wait for a processor now.
    std::ifstream file("/proc/loadavg");
    double averages[3];
    int running = -1;
    char slash = 0;
    if (!(file >> averages[0] >> averages[1] >> averages[2] >> running >> slash) || slash != '/')
        return -1;
    return running;
}

}  // namespace

std::vector<int> ThreadCandidates(const llama_model* model, int physicalCores) {
    const auto bySize = std::max<std::uint64_t>(1, llama_model_n_params(model) / kWeightsPerThread);
    const int most = int(std::clamp<std::uint64_t>(bySize, 1, std::uint64_t(std::max(1, physicalCores))));
    // All, half and a quarter: where memory bandwidth runs out lies somewhere between.
    std::set<int, std::greater<>> counts{most, (most + 1) / 2, (most + 3) / 4};
    return {counts.begin(), counts.end()};
}

ThreadChoice ChooseThreads(const std::vector<int>& candidates, const StepTimer& timeStep) {
    ThreadChoice choice;
    if (candidates.empty())
        return choice;
    choice.ceiling = *std::max_element(candidates.begin(), candidates.end());
    const auto [generation, step] =
        Quickest({candidates.begin(), candidates.end()},
                 [&](int threads, double limit) { return GenerationStep(timeStep, threads, limit); });
    choice.counts.generation = generation;
    choice.tokensPerSecond = step > 0 ? 1.0 / step : 0.0;
    // Prompts: the generation count and the two largest (more threads win unless other
    // programs hold cores; then, as for generation, fewer win by far).
    std::set<int, std::greater<>> batchCounts{generation};
    batchCounts.insert(candidates.begin(), candidates.begin() + std::ptrdiff_t(std::min<std::size_t>(2, candidates.size())));
    choice.counts.batch = batchCounts.size() == 1
                              ? generation
                              : Quickest(batchCounts, [&](int threads, double limit) {
                                    return timeStep(threads, kProbeBatch, limit);
                                }).first;
    return choice;
}

int FreeCores(int ownRunning) {
    const int running = ReadRunningThreads();
    if (running < 0)
        return -1;
    const int cores = DeviceConfiguration::PhysicalCoreCount();
    // The kernel counts logical processors; hyper-threads share their core's arithmetic.
    const int logical = std::max<int>(cores, int(std::thread::hardware_concurrency()));
    const int others = std::max(0, running - ownRunning);
    return std::clamp(cores - (others * cores + logical - 1) / logical, 0, cores);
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
    const int ceiling = std::max(choice.ceiling, chosen_.generation);
    // Each rung about two thirds of the one above (15, 10, 6, 4, 2, 1), the chosen one among them.
    std::set<int, std::greater<>> rungs{chosen_.generation};
    for (int threads = ceiling;; threads = std::max(1, threads * 2 / 3)) {
        rungs.insert(threads);
        if (threads == 1)
            break;
    }
    rungs_.assign(rungs.begin(), rungs.end());
    rung_ = home_ = std::size_t(std::find(rungs_.begin(), rungs_.end(), chosen_.generation) - rungs_.begin());
    if (choice.tokensPerSecond > 0)
        best_[1] = 1.0 / choice.tokensPerSecond;
}

ThreadCounts ThreadTuner::Current() const {
    const int generation = rungs_[rung_];
    // Prompt threads follow in the same proportion: they wait for the same cores.
    const int batch = std::clamp(int(std::lround(double(chosen_.batch) * generation / chosen_.generation)), 1,
                                 std::max(chosen_.batch, rungs_.front()));
    return {generation, batch};
}

double ThreadTuner::Reference(int tokens) const {
    if (const auto found = best_.find(tokens); found != best_.end())
        return found->second;
    // A step of several tokens costs less than that many single steps, so this errs long.
    if (const auto single = best_.find(1); single != best_.end())
        return single->second * tokens;
    return 0.0;
}

std::size_t ThreadTuner::RungAtMost(int threads, std::size_t from) const {
    std::size_t rung = from;
    while (rung + 1 < rungs_.size() && rungs_[rung] > threads)
        ++rung;
    return rung;
}

int ThreadTuner::Room(int ownRunning) const {
    if (!freeCores_)
        return -1;
    const int free = freeCores_(ownRunning);
    // Where other programs hold more than the machine's cores, the kernel still shares the
    // processors out: a quarter of the cores keeps a share and seldom waits at a barrier.
    return free < 0 ? -1 : std::max(free, Quarter());
}

int ThreadTuner::Quarter() const { return (rungs_.front() + 3) / 4; }

void ThreadTuner::Move(std::size_t rung) {
    if (rung != rung_)
        windows_.clear();  // they timed another count
    rung_ = rung;
}

void ThreadTuner::Start() {
    if (trial_.active) {  // a try cut off by the pause between generations counts for nothing
        rung_ = trial_.from;
        windows_ = std::move(trial_.fromWindows);
        trial_ = Trial{};
    }
    slowSteps_.clear();
    // The pool's threads are parked now: the caller is the one of ours that runs.
    // Only a count more than twice what they hold is cut now: the kernel's count is a
    // moment's, and a count somewhat too large shows in its first steps.
    if (const int room = Room(1); room >= 0) {
        Move(2 * room < rungs_[home_] ? RungAtMost(room, home_) : home_);
        LookUpSoonWithRoom(room);
    }
}

void ThreadTuner::LookUpSoonWithRoom(int room) {
    // A count chosen at a busy moment climbs within a few steps once there is room above it.
    if (rung_ > 0 && room >= rungs_[rung_ - 1]) {
        tryUpNext_ = true;
        stepsUntilTrial_ = std::min(stepsUntilTrial_, kMinSamples);
    }
}

void ThreadTuner::StartTrial(std::size_t rung, int tokens, double before, bool slow) {
    trial_ = Trial{true, slow, rung_, tokens, before, {}, std::move(windows_)};
    windows_.clear();
    rung_ = rung;
}

void ThreadTuner::EndTrial(bool kept) {
    const bool up = rung_ < trial_.from;
    if (kept) {
        if (trial_.slow) {
            slowHoldLength_ = kMinSamples;
            tryUpNext_ = true;  // to see first whether the load has gone
        } else {
            home_ = rung_;
        }
        retryInterval_ = kFirstRetry;
    } else {
        rung_ = trial_.from;
        windows_ = std::move(trial_.fromWindows);
        if (trial_.slow) {
            slowHold_ = slowHoldLength_;
            slowHoldLength_ = std::min(2 * slowHoldLength_, kLongestRetry);
        } else {
            retryInterval_ = std::min(2 * retryInterval_, kLongestRetry);
        }
    }
    stepsUntilTrial_ = retryInterval_;
    if (kept && up && rung_ > 0) {  // the next count up may be quicker still
        tryUpNext_ = true;
        stepsUntilTrial_ = kMinSamples;
    }
    trial_ = Trial{};
}

void ThreadTuner::Observe(int tokens, double seconds) {
    if (tokens <= 0 || tokens > kMaxGenerationTokens || !(seconds >= 0.0))
        return;
    const ThreadCounts counts = Current();
    lastRunning_ = tokens > 1 ? counts.batch : counts.generation;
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
    if (reference > 0 && seconds > kSlowFactor * reference)
        slowSteps_.push_back(seconds);
    else
        slowSteps_.clear();
    // Not below a quarter of the cores when other programs are known to hold them: on a
    // machine busy past its cores every count is slow against the speed at load.
    if (int(slowSteps_.size()) >= kSlowSteps && slowHold_ == 0 && rung_ + 1 < rungs_.size() &&
        (!freeCores_ || rungs_[rung_] > Quarter())) {
        // Two thirds of the threads, or as many as other programs leave room for.
        const int room = Room(lastRunning_);
        std::size_t target = rung_ + 1;
        if (room >= 0)
            target = std::max(target, RungAtMost(room, rung_));
        StartTrial(target, tokens, *std::min_element(slowSteps_.begin(), slowSteps_.end()), true);
        slowSteps_.clear();
        return;
    }

    if (--stepsUntilTrial_ > 0)
        return;
    if (window.seconds.size() < std::size_t(kMinSamples)) {
        stepsUntilTrial_ = kMinSamples;
        return;
    }
    const bool up = rung_ > 0 && (tryUpNext_ || rung_ + 1 == rungs_.size());
    tryUpNext_ = !up;
    if (up) {
        // Tried whatever the free cores say: the kernel's count of running threads is a
        // moment's, and other programs come and go by the second. One step too slow ends
        // the try.
        StartTrial(rung_ - 1, tokens, window.Median(), false);
    } else if (rung_ + 1 < rungs_.size()) {
        StartTrial(rung_ + 1, tokens, window.Median(), false);
    } else {
        stepsUntilTrial_ = retryInterval_;
    }
}

}  // namespace TessalineQuillmere::ModelKit
