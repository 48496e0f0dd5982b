#pragma once

// Inside the kit only: ggml's thread pools, from the CPU back end loaded at start.

#include <ggml-cpu.h>

namespace TessalineQuillmere::ModelKit::CpuThreadPool {

// ggml's CPU code is the variant module that suits this processor, loaded at run time, so
// its thread pool functions are looked up in that module rather than linked.
// Null when the CPU back end offers no pools.
ggml_threadpool* New(int threads);
// Parks the workers until the pool's next graph (which wakes them itself). Where the module
// does not offer it, idle workers still fall asleep after their short poll.
void Pause(ggml_threadpool* pool);
void Free(ggml_threadpool* pool);

}  // namespace TessalineQuillmere::ModelKit::CpuThreadPool
