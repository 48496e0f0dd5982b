#pragma once

// Inside the kit only: the llama.cpp side of a loaded model.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <llama.h>

#include "ModelKit/CpuThreadPool.h"
#include "ModelKit/LM.h"
#include "ModelKit/ThreadTuner.h"

namespace TessalineQuillmere::ModelKit {

// The most tokens one decode takes: every context's batch size.
constexpr int kBatchTokens = 512;

// One llama.cpp context with a record of the tokens its memory holds, position by
// position, so that the next conversation can keep the prefix it shares (the system
// prompt) and decode only the rest. A context for several sequences keeps that prefix in
// sequence 0 and the record describes sequence 0 only.
//
// Each context keeps ggml thread pools of its own rather than having ggml start threads
// for every decode step. One pool is never shared between contexts: ggml's pool serves
// one graph at a time, and two contexts decoding at once on a shared pool deadlock in its
// barriers. A pool holds exactly the threads a step uses: ggml wakes every thread of a
// pool for each graph, and the ones a smaller count leaves out then poll for the next
// graph as busily as the ones at work, taking cores from the others and from other
// programs. So each count the tuner moves to gets its pool, made on first use and kept
// (one per count at most, and parked threads cost no processor); the pool a step does
// not use is paused. While the context waits in the context pool all its pools are
// paused (they would otherwise spin); the next decode wakes the one it uses.
struct PooledContext {
    llama_context* context = nullptr;
    std::map<int, ggml_threadpool*> workers;  // by thread count
    int sequences = 1;
    std::vector<llama_token> tokens;
    // Polled by llama.cpp's abort callback between graph steps; a fresh flag per use,
    // so a late cancellation of an earlier user can never stop a later one.
    std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
    ThreadTuner threads;
    ThreadCounts applied{0, 0};  // what the last decode ran with

    ~PooledContext() {
        // The context may still reach its pools while it is freed: the pools go last.
        llama_free(context);
        for (const auto& [count, pool] : workers)
            CpuThreadPool::Free(pool);
    }
    void Forget();  // clears the memory and the record
    // Decodes on these counts from now on, with pools of exactly that many threads; true
    // when one of them had to be started.
    bool UseThreads(ThreadCounts counts);
    // llama_decode on the tuner's counts, timed for it (but for a new pool's first step,
    // which also starts the pool's threads' work).
    int32_t Decode(const llama_batch& batch);
    void PauseThreads();
};

// Chooses the thread counts on this context (its memory is cleared afterwards), which
// then decodes with a tuner that starts from them.
ThreadChoice MeasureThreads(PooledContext& context, llama_token token, const std::vector<int>& candidates);

class ContextPool;

// A context taken from the pool for one generation; goes back to the pool on release.
class ContextLease {
public:
    ContextLease(ContextPool& pool, std::unique_ptr<PooledContext> context)
        : pool_(pool), context_(std::move(context)) {}
    ~ContextLease();
    ContextLease(const ContextLease&) = delete;
    ContextLease& operator=(const ContextLease&) = delete;

    PooledContext* operator->() const { return context_.get(); }
    PooledContext& operator*() const { return *context_; }

private:
    ContextPool& pool_;
    std::unique_ptr<PooledContext> context_;
};

// The contexts of one model. A generation takes an idle context with the number of
// sequences it needs (the most recently returned, whose memory most likely holds the
// system prompt) or makes a new one, so streams running at once never share one; a few
// idle ones are kept.
class ContextPool {
public:
    static constexpr std::size_t kMaxIdle = 4;

    explicit ContextPool(llama_model* model);
    ContextLease Acquire(int sequences = 1);
    void Return(std::unique_ptr<PooledContext> context);
    int ContextSize() const { return contextSize_; }
    // Measured on the first context when the pool is made.
    const ThreadChoice& Threads() const { return measured_; }
    // Contexts made from now on decode on this many threads, whatever was measured; the idle
    // ones go. For tests and benchmarks that need a fixed count.
    void SetThreadCount(int threads);

private:
    std::unique_ptr<PooledContext> NewContext(int sequences, const ThreadChoice& threads);

    llama_model* model_;
    int contextSize_;
    ThreadChoice measured_;
    std::mutex lock_;
    ThreadChoice threads_;  // for new contexts
    std::vector<std::unique_ptr<PooledContext>> idle_;
};

// Answers decoded side by side. On a CPU a generation step reads every weight once
// whatever the number of sequences in it, so more sequences cost little per step.
// Measured on a 0.44 B Q8_0 model at seven threads, llama.cpp's total rate for 1, 2, 4
// and 8 sequences was 73, 88, 128 and 187 tokens/s, and a whole rewrite was fastest at
// eight; each answer then streams at about a third of its single speed.
constexpr int kDefaultParallelSequences = 8;

struct LM::Impl {
    llama_model* model = nullptr;
    const llama_vocab* vocab = nullptr;
    std::atomic<int> templateFormat{int(ChatTemplateFormat::ModelOrChatML)};
    // The model's template when llama.cpp can apply it; null means ChatML.
    const char* chatTemplate = nullptr;
    // The template knows a thinking block ("<think>"): it is switched off and filtered.
    bool thinkingTemplate = false;
    std::atomic<int> parallelSequences{kDefaultParallelSequences};
    std::unique_ptr<ContextPool> pool;

    explicit Impl(llama_model* loaded);
    ~Impl();
};

// For tests: asked before every decode; answering true makes that decode fail as a failed
// llama_decode does. Unset (the program never sets it), no decode is asked about.
using DecodeFault = std::function<bool(const llama_batch& batch)>;
void SetDecodeFault(DecodeFault fault);

// One llama_decode of a batch (at most kBatchTokens). Returns false when the context has
// no room left for it. Throws OperationCanceledException when the abort flag stopped
// llama.cpp and std::runtime_error when decoding failed; either way the memory is half
// written, so the context is forgotten.
bool DecodeBatch(PooledContext& context, const llama_batch& batch);

// Decodes tokens into the context in batches, recording them. Returns false when the
// context has no room left for them. Throws OperationCanceledException when the abort
// flag stopped llama.cpp (the context is then forgotten) and std::runtime_error when
// decoding failed.
bool DecodeTokens(PooledContext& context, const llama_token* tokens, std::size_t count);

}  // namespace TessalineQuillmere::ModelKit
