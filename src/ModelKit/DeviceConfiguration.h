#pragma once

namespace TessalineQuillmere::ModelKit {

class LM;

class DeviceConfiguration {
public:
    DeviceConfiguration() = delete;

    // How well this device runs this model, 0..1, measured: the timed decode of single
    // tokens (the work of streaming a rewrite) that chose the model's thread counts when
    // it loaded gives tokens per second t, mapped
    // onto the saturating curve
    //     score = 1 - exp(-t / 30)
    // so 5 tokens/s scores 0.15, 15 scores 0.39, 30 scores 0.63, 60 scores 0.86 and
    // 100 or more scores above 0.96: about reading speed is the middle of the scale.
    static float GetPerformanceScore(const LM& model);

    // The curve alone, for a measured speed.
    static float ScoreForTokensPerSecond(double tokensPerSecond);

    // Cores this process may run on, counting a core's hyper-threads once (they share its
    // arithmetic units), within the CPUs it is allowed and its container's CPU quota.
    static int PhysicalCoreCount();
};

}  // namespace TessalineQuillmere::ModelKit
