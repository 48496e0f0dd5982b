#pragma once

// Inside the kit only: the llama.cpp side of a loaded model.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <llama.h>

#include "ModelKit/LM.h"
#include "ModelKit/ThreadTuner.h"

namespace TessalineQuillmere::ModelKit {

// One llama.cpp context with a record of the tokens its memory holds, position by
// position, so that the next conversation can keep the prefix it shares (the system
// prompt) and decode only the rest.
struct PooledContext {
    llama_context* context = nullptr;
    std::vector<llama_token> tokens;
    // Polled by llama.cpp's abort callback between graph steps; a fresh flag per use,
    // so a late cancellation of an earlier user can never stop a later one.
    std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
    ThreadTuner threads;

    ~PooledContext() { llama_free(context); }
    void Forget();  // clears the memory and the record
};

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

// The contexts of one model. A generation takes an idle context (the most recently
// returned, whose memory most likely holds the system prompt) or makes a new one, so
// streams running at once never share one; a few idle ones are kept.
//
// Decoding starts ggml's worker threads per step rather than keeping a ggml thread pool:
// a kept pool is several times faster on the tiny test model, but its threads busy-wait
// between steps, and one shared between contexts was seen to deadlock in its barriers
// under load. On a real model a step takes far longer than starting its threads.
class ContextPool {
public:
    static constexpr std::size_t kMaxIdle = 4;

    explicit ContextPool(llama_model* model);
    ContextLease Acquire();
    void Return(std::unique_ptr<PooledContext> context);
    int ContextSize() const { return contextSize_; }
    // Measured on the first context when the pool is made.
    const ThreadChoice& Threads() const { return threads_; }

private:
    std::unique_ptr<PooledContext> NewContext();

    llama_model* model_;
    int contextSize_;
    ThreadChoice threads_;
    std::mutex lock_;
    std::vector<std::unique_ptr<PooledContext>> idle_;
};

struct LM::Impl {
    llama_model* model = nullptr;
    const llama_vocab* vocab = nullptr;
    std::atomic<int> templateFormat{int(ChatTemplateFormat::ModelOrChatML)};
    // The model's template when llama.cpp can apply it; null means ChatML.
    const char* chatTemplate = nullptr;
    // The template knows a thinking block ("<think>"): it is switched off and filtered.
    bool thinkingTemplate = false;
    std::unique_ptr<ContextPool> pool;

    explicit Impl(llama_model* loaded);
    ~Impl();
};

// Decodes tokens into the context in batches, recording them. Returns false when the
// context has no room left for them. Throws OperationCanceledException when the abort
// flag stopped llama.cpp (the context is then forgotten) and std::runtime_error when
// decoding failed.
bool DecodeTokens(PooledContext& context, const llama_token* tokens, std::size_t count);

}  // namespace TessalineQuillmere::ModelKit
