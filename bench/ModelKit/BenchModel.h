#pragma once

// What both model-kit benchmarks share: the realistic benchmark model and the thread
// counts the kit used before it measured them.

#include <QString>

#include "ModelKit/LM.h"
#include "ModelKit/ThreadTuner.h"

namespace TessalineQuillmere::Bench {

// The realistic model (0.44 B random weights, Q8_0, 470 MB) in the build's models folder,
// made by the model tool when missing or older than the tool (about ten seconds); empty
// when it could not be made.
QString BenchModelPath();

// One thread per 50 M weights, at most half the logical CPUs and at most eight, for
// prompts and generation alike.
ModelKit::ThreadChoice EarlierThreadRule(const llama_model* model);

// The context that the next single-answer conversation takes (the pool's most recently
// returned one; conversations here run one after another) decodes with these counts.
void UseThreads(const ModelKit::LM& model, const ModelKit::ThreadChoice& choice);

}  // namespace TessalineQuillmere::Bench
