/*
 * Turns a measured decoding speed into a score and counts the cores the process can use. The count
 * starts from the affinity mask, folds hyper-threads together by the kernel's sibling lists and is
 * then capped by the cgroup quota. It is worked out once, so later changes to mask or quota go
 * unnoticed.
 */
#include "ModelKit/DeviceConfiguration.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "ModelKit/LMImpl.h"

namespace TessalineQuillmere::ModelKit {
namespace {
constexpr double kCurveScale = 30.0;

// The CPUs that share a core with `cpu` (itself included), as the kernel lists them.
std::string CoreOf(int cpu) {
    // Siblings read the same text, so CPUs 0 and 8 both giving "0,8" count once in the caller's
    // set; without a list the CPU counts as its own core.
    std::ifstream file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/core_cpus_list");
    if (!file)
        file.open("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list");
    std::string list;
    std::getline(file, list);
    return list.empty() ? std::to_string(cpu) : list;
}

// A cgroup v2 limit of "quota period" microseconds, as whole CPUs; 0 when unlimited.
int QuotaCpus() {
    std::ifstream file("/sys/fs/cgroup/cpu.max");
    std::string quota;
    double period = 0;
    if (!(file >> quota >> period) || quota == "max" || period <= 0)
        return 0;
    // Rounded up: 150000 over 100000 is 1.5 and gives 2, 50000 over 100000 gives 1.
    return std::max(1, int(std::ceil(std::stod(quota) / period)));
}
}  // namespace

float DeviceConfiguration::ScoreForTokensPerSecond(double tokensPerSecond) {
    // Written as a negation so that NaN scores 0 as well.
    if (!(tokensPerSecond > 0.0))
        return 0.0f;
    return float(1.0 - std::exp(-tokensPerSecond / kCurveScale));
}

float DeviceConfiguration::GetPerformanceScore(const LM& model) {
    return ScoreForTokensPerSecond(model.Internals().pool->Threads().tokensPerSecond);
}

int DeviceConfiguration::PhysicalCoreCount() {
    static const int count = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        int cores = 0;
        if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
            std::set<std::string> distinct;
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed))
                    distinct.insert(CoreOf(cpu));
            cores = int(distinct.size());
        }
        // This fallback counts hyper-threads too, and hardware_concurrency may answer 0, hence the
        // floor of 1.
        if (cores <= 0)
            cores = int(std::max(1u, std::thread::hardware_concurrency()));
        if (const int quota = QuotaCpus(); quota > 0)
            cores = std::min(cores, quota);
        return cores;
    }();
    return count;
}

}  // namespace TessalineQuillmere::ModelKit
