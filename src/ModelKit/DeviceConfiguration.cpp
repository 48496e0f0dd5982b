#include "ModelKit/DeviceConfiguration.h"

#include <chrono>
#include <cmath>

#include "ModelKit/LMImpl.h"

namespace TessalineQuillmere::ModelKit {
namespace {
constexpr int kWarmUpTokens = 2;
constexpr int kTimedTokens = 16;
constexpr double kCurveScale = 30.0;
}  // namespace

float DeviceConfiguration::ScoreForTokensPerSecond(double tokensPerSecond) {
    if (!(tokensPerSecond > 0.0))
        return 0.0f;
    return float(1.0 - std::exp(-tokensPerSecond / kCurveScale));
}

float DeviceConfiguration::GetPerformanceScore(const LM& model) {
    const LM::Impl& impl = model.Internals();
    ContextLease lease = impl.pool->Acquire();
    lease->Forget();
    // Any token serves; the cost of a decode step does not depend on which one.
    llama_token token = llama_vocab_bos(impl.vocab);
    if (token < 0)
        token = 0;
    for (int i = 0; i < kWarmUpTokens; ++i)
        DecodeTokens(*lease, &token, 1);
    const auto start = std::chrono::steady_clock::now();
    int decoded = 0;
    while (decoded < kTimedTokens && DecodeTokens(*lease, &token, 1))
        ++decoded;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The measurement's tokens are no prompt anybody will share.
    lease->Forget();
    return decoded > 0 ? ScoreForTokensPerSecond(decoded / elapsed.count()) : 0.0f;
}

}  // namespace TessalineQuillmere::ModelKit
