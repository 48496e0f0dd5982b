#pragma once

// What both model-kit benchmarks share: the realistic benchmark model, loading through
// the service, the thread counts the kit used before it measured them, and their sums.

#include <chrono>
#include <vector>

#include <QString>

#include "Models/LoadModelResult.h"
#include "ModelKit/LM.h"
#include "ModelKit/ThreadTuner.h"

namespace TessalineQuillmere::Bench {

// The realistic model (0.44 B random weights, Q8_0, 470 MB) in the build's models folder,
// made by the model tool when missing or older than the tool (about ten seconds); empty
// when it could not be made.
QString BenchModelPath();

// Loads a plain GGUF through the service as the program loads its model: sealed first
// with a throw-away key. `seconds` is the load alone.
struct ServiceLoad {
    Models::LoadModelResult result;
    double seconds = 0.0;
};
ServiceLoad LoadThroughService(const QString& ggufPath);

// One thread per 50 M weights, at most half the logical CPUs and at most eight, for
// prompts and generation alike.
ModelKit::ThreadChoice EarlierThreadRule(const llama_model* model);

// The context that the next single-answer conversation takes (the pool's most recently
// returned one; conversations here run one after another) decodes with these counts.
void UseThreads(const ModelKit::LM& model, const ModelKit::ThreadChoice& choice);

// Writes out what other programs left in the page cache (a build just before, say): the
// kernel's flush of it would otherwise land in some round and slow that round alone.
void FlushPageCache();

double Seconds(std::chrono::steady_clock::duration duration);
// The middle value (the mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<double> values);

}  // namespace TessalineQuillmere::Bench
