#include "ModelKit/FreeCores.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "ModelKit/DeviceConfiguration.h"

namespace TessalineQuillmere::ModelKit {
namespace {

constexpr std::chrono::milliseconds kBetweenReadings{2};

// Threads of the whole machine that run or wait for a processor: the fourth field of
// /proc/loadavg is "running/all".
int MachineRunning() {
    std::ifstream file("/proc/loadavg");
    double averages[3];
    int running = -1;
    char slash = 0;
    if (!(file >> averages[0] >> averages[1] >> averages[2] >> running >> slash) || slash != '/')
        return -1;
    return running;
}

// This process's threads in state R, from each one's stat line ("tid (name) R ...").
int OwnRunning() {
    int running = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream file(task.path() / "stat");
        std::string line;
        if (!std::getline(file, line))
            continue;
        // The name may itself hold parentheses and spaces: the state follows the last ')'.
        const auto close = line.rfind(')');
        running += close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R';
    }
    return error ? -1 : running;
}

int OthersRunning() {
    // Ours are counted on both sides of the machine's count: one that stopped or started
    // in between is still ours.
    const int before = OwnRunning();
    const int all = MachineRunning();
    const int after = OwnRunning();
    return before < 0 || all < 0 || after < 0 ? -1 : std::max(0, all - std::max(before, after));
}

}  // namespace

int FreeCores() {
    int others = OthersRunning();
    if (others < 0)
        return -1;
    if (others > 0) {
        std::this_thread::sleep_for(kBetweenReadings);
        const int again = OthersRunning();
        if (again >= 0)
            others = std::min(others, again);
    }
    const int cores = DeviceConfiguration::PhysicalCoreCount();
    // The kernel counts logical processors; hyper-threads share their core's arithmetic.
    const int logical = std::max<int>(cores, int(std::thread::hardware_concurrency()));
    return std::clamp(cores - (others * cores + logical - 1) / logical, 0, cores);
}

}  // namespace TessalineQuillmere::ModelKit
