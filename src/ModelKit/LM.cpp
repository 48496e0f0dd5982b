#include "ModelKit/LMImpl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <QFile>
#include <ggml-backend.h>

#include "ModelKit/DeviceConfiguration.h"
#include "ModelKit/FreeCores.h"
#include "ModelKit/PrivateTempFile.h"
#include "ModelKit/Runtime.h"
#include "Service/Logger.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::ModelKit {
namespace {

// Conversations here are one short prompt and its rewrite; more context only costs memory.
constexpr int kMaxContext = 4096;

// llama.cpp's own chatter stays out of the program's output; every failure that matters
// comes back to the kit as a result it reports itself (an aborted decode, for one, is
// expected and logs an error there).
void QuietLog(ggml_log_level, const char*, void*) {}

// Loads the CPU back end that best suits this processor (see cmake/Llama.cmake), by absolute
// path from the program's own folder only, before anything that has llama.cpp look for back
// ends by itself: that search takes the working folder too. False when none was found.
bool EnsureBackend() {
    static const bool ready = [] {
        llama_log_set(QuietLog, nullptr);
        const QString folder = Runtime::BackendFolder();
        if (!folder.isEmpty())
            ggml_backend_load_all_from_path(QFile::encodeName(folder).constData());
        if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU))
            return false;
        llama_backend_init();  // with a back end loaded, it loads none of its own
        return true;
    }();
    return ready;
}

const QString NoBackendReason = QStringLiteral("Model not loaded: no CPU back end (libggml-cpu-*.so) beside the program.");

// Looks up the flag through the context at each call, which lets Acquire swap in a new flag
// without telling llama.cpp.
bool AbortRequested(void* data) { return static_cast<PooledContext*>(data)->abort->load(); }

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

bool PastDeadline(void* data) { return Clock::now() > *static_cast<Clock::time_point*>(data); }

// Seconds of one decode of `count` copies of a token; negative when it failed or took
// longer than `limit` (llama.cpp stops it then).
double TimedDecode(PooledContext& pooled, llama_token token, int count, double limit) {
    std::vector<llama_token> tokens(std::size_t(count), token);
    const auto start = Clock::now();
    Clock::time_point deadline = limit < std::chrono::duration<double>(Clock::duration::max()).count() / 2
                                     ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit))
                                     : Clock::time_point::max();
    llama_set_abort_callback(pooled.context, PastDeadline, &deadline);
    const int32_t rc = llama_decode(pooled.context, llama_batch_get_one(tokens.data(), count));
    llama_set_abort_callback(pooled.context, AbortRequested, &pooled);
    return rc == 0 ? Seconds(Clock::now() - start) : -1.0;
}

// Maps one stage's progress onto the whole: with offset 0.5 and span 0.5, a fraction of 0.4 is
// reported as 0.7. `stopped` stays set once the callback has declined.
struct ProgressBridge {
    const LoadingProgress* progress;
    float offset;
    float span;
    bool stopped = false;
};

bool ReportLoadProgress(float fraction, void* data) {
    auto* bridge = static_cast<ProgressBridge*>(data);
    if (*bridge->progress && !(*bridge->progress)(bridge->offset + bridge->span * fraction))
        bridge->stopped = true;
    return !bridge->stopped;
}

std::unique_ptr<LM::Impl> LoadFromPath(const QByteArray& path, const LoadingProgress& progress, float offset,
                                       bool& stopped) {
    // Lives on the stack, which is enough because llama.cpp reports progress only during the load
    // call below.
    ProgressBridge bridge{&progress, offset, 1.0f - offset};
    llama_model_params params = llama_model_default_params();
    // -1 offloads all layers to the GPU, 0 keeps them on the CPU.
    params.n_gpu_layers = Runtime::EnableVulkan() ? -1 : 0;
    params.progress_callback = ReportLoadProgress;
    params.progress_callback_user_data = &bridge;
    llama_model* model = llama_model_load_from_file(path.constData(), params);
    // Tells a load the caller stopped from a file llama.cpp could not use; both come back as null.
    stopped = bridge.stopped;
    if (!model)
        return nullptr;
    // From here the Impl owns the model and frees it, also when its own constructor throws.
    return std::make_unique<LM::Impl>(model);
}

}  // namespace

// Memory and record are cleared together; a leftover record would make KeepSharedPrefix skip
// tokens the context no longer holds.
void PooledContext::Forget() {
    llama_memory_clear(llama_get_memory(context), true);
    tokens.clear();
}

bool PooledContext::UseThreads(ThreadCounts counts) {
    if (counts == applied)
        return false;
    bool started = false;
    const auto pool = [&](int threads) {
        ggml_threadpool*& kept = workers[threads];
        if (!kept) {
            if (!(kept = CpuThreadPool::New(threads)))
                throw std::runtime_error("ggml could not start the decoding threads.");
            started = true;
        }
        return kept;
    };
    // The back end pauses the pool it leaves at its next graph and wakes the one it takes.
    llama_attach_threadpool(context, pool(counts.generation), pool(counts.batch));
    llama_set_n_threads(context, counts.generation, counts.batch);
    applied = counts;
    return started;
}

int32_t PooledContext::Decode(const llama_batch& batch) {
    const bool started = UseThreads(threads.Current());
    const auto start = Clock::now();
    const int32_t rc = llama_decode(context, batch);
    if (rc == 0 && !started)
        threads.Observe(batch.n_tokens, Seconds(Clock::now() - start));
    return rc;
}

void PooledContext::PauseThreads() {
    for (const auto& [count, pool] : workers)
        CpuThreadPool::Pause(pool);
}

ThreadChoice MeasureThreads(PooledContext& pooled, llama_token token, const std::vector<int>& candidates) {
    int last = 0;
    const ThreadChoice choice = ChooseThreads(candidates, [&](int threads, int count, double limit) {
        // Each count, and each prompt batch, starts on empty memory.
        if (threads != last || count > 1)
            llama_memory_clear(llama_get_memory(pooled.context), true);
        last = threads;
        pooled.UseThreads({threads, threads});
        return TimedDecode(pooled, token, count, limit);
    });
    llama_memory_clear(llama_get_memory(pooled.context), true);
    pooled.threads = ThreadTuner(choice, FreeCores);
    pooled.PauseThreads();
    return choice;
}

// Runs on exceptions too, so a failed generation still gives its context back. The lease refers to
// the pool, which must therefore outlive it.
ContextLease::~ContextLease() { pool_.Return(std::move(context_)); }

ContextPool::ContextPool(llama_model* model)
    : model_(model), contextSize_(std::min(llama_model_n_ctx_train(model) > 0 ? llama_model_n_ctx_train(model)
                                                                               : kMaxContext,
                                           kMaxContext)) {
    // The thread counts are measured on the first context, which then waits for its first
    // user with the pools it measured them on.
    const std::vector<int> candidates = ThreadCandidates(model, DeviceConfiguration::PhysicalCoreCount());
    auto first = NewContext(1, ThreadChoice{});
    const llama_token bos = llama_vocab_bos(llama_model_get_vocab(model));
    measured_ = MeasureThreads(*first, bos >= 0 ? bos : 0, candidates);
    threads_ = measured_;
    idle_.push_back(std::move(first));
}

ContextLease ContextPool::Acquire(int sequences) {
    std::unique_ptr<PooledContext> context;
    ThreadChoice threads;
    {
        std::lock_guard guard(lock_);
        const auto match = std::find_if(idle_.rbegin(), idle_.rend(),
                                        [&](const auto& idle) { return idle->sequences == sequences; });
        if (match != idle_.rend()) {
            context = std::move(*match);
            idle_.erase(std::next(match).base());
        }
        threads = threads_;
    }
    if (context)
        context->abort = std::make_shared<std::atomic<bool>>(false);
    else
        context = NewContext(sequences, threads);
    // Outside the lock: it reads what the machine runs now, which takes a moment.
    context->threads.Start();
    return ContextLease(*this, std::move(context));
}

void ContextPool::SetThreadCount(int threads) {
    std::lock_guard guard(lock_);
    threads_.counts = {std::max(1, threads), std::max(1, threads)};
    // The ceiling only rises: from 8, a count of 12 lifts it to 12, while a count of 4 leaves it
    // at 8.
    threads_.ceiling = std::max(threads_.ceiling, threads_.counts.generation);
    // Idle contexts were built with the old counts; without them the next Acquire creates one with
    // the new.
    idle_.clear();
}

std::unique_ptr<PooledContext> ContextPool::NewContext(int sequences, const ThreadChoice& threads) {
    auto pooled = std::make_unique<PooledContext>();
    pooled->sequences = sequences;
    pooled->threads = ThreadTuner(threads, FreeCores);
    llama_context_params params = llama_context_default_params();
    // Sequences decoded together share one cache, so the system prompt they all start
    // with is held once; each may use the whole context.
    params.n_ctx = uint32_t(contextSize_);
    params.n_batch = kBatchTokens;
    params.n_ubatch = kBatchTokens;
    params.n_seq_max = uint32_t(sequences);
    params.kv_unified = true;
    params.n_threads = threads.counts.generation;
    params.n_threads_batch = threads.counts.batch;
    params.abort_callback = AbortRequested;
    params.abort_callback_data = pooled.get();
    pooled->context = llama_init_from_model(model_, params);
    if (!pooled->context)
        throw std::runtime_error("llama.cpp could not create a context for the model.");
    pooled->UseThreads(threads.counts);
    return pooled;
}

void ContextPool::Return(std::unique_ptr<PooledContext> context) {
    if (!context)
        return;
    // Paused rather than spinning while nobody decodes; the next decode resumes it.
    context->PauseThreads();
    std::lock_guard guard(lock_);
    if (idle_.size() < kMaxIdle)
        idle_.push_back(std::move(context));
}

namespace {

std::atomic<bool> faultSet{false};
std::mutex faultLock;
DecodeFault fault;  // guarded by faultLock

bool Faulted(const llama_batch& batch) {
    if (!faultSet.load(std::memory_order_acquire))
        return false;
    std::lock_guard guard(faultLock);
    return fault && fault(batch);
}

}  // namespace

void SetDecodeFault(DecodeFault newFault) {
    std::lock_guard guard(faultLock);
    fault = std::move(newFault);
    faultSet.store(bool(fault), std::memory_order_release);
}

bool DecodeBatch(PooledContext& pooled, const llama_batch& batch) {
    // -1 is what llama_decode answers for a batch it cannot take.
    const int32_t rc = Faulted(batch) ? -1 : pooled.Decode(batch);
    if (rc == 0)
        return true;
    if (rc == 1)
        return false;
    pooled.Forget();
    if (rc == 2)
        throw Tasks::OperationCanceledException();
    throw std::runtime_error("llama.cpp failed to decode (code " + std::to_string(rc) + ").");
}

bool DecodeTokens(PooledContext& pooled, const llama_token* tokens, std::size_t count) {
    // Checked for the whole run before anything is decoded: a context of 4096 holding 4000 tokens
    // takes 96 more and refuses 97.
    const std::size_t room = llama_n_ctx(pooled.context) - pooled.tokens.size();
    if (count > room)
        return false;
    while (count > 0) {
        const std::size_t step = std::min<std::size_t>(count, kBatchTokens);
        if (!DecodeBatch(pooled, llama_batch_get_one(const_cast<llama_token*>(tokens), int32_t(step))))
            return false;
        // Recorded step by step, so if a later step finds no room, the record covers just the
        // steps that succeeded.
        pooled.tokens.insert(pooled.tokens.end(), tokens, tokens + step);
        tokens += step;
        count -= step;
    }
    return true;
}

LM::Impl::Impl(llama_model* loaded) : model(loaded), vocab(llama_model_get_vocab(loaded)) {
    const char* own = llama_model_chat_template(model, nullptr);
    if (own) {
        // llama.cpp recognises templates by their text; -1 means it cannot apply this one.
        const llama_chat_message probe{"user", "x"};
        char buffer[64];
        // A prompt longer than the 64 bytes is no failure here: the call then returns the length
        // it needs, which is not negative. The template text belongs to the model, so the pointer
        // is good for as long as the model is.
        if (llama_chat_apply_template(own, &probe, 1, true, buffer, sizeof(buffer)) >= 0)
            chatTemplate = own;
        thinkingTemplate = std::strstr(own, "<think>") != nullptr;
    }
    try {
        pool = std::make_unique<ContextPool>(model);
    } catch (...) {
        llama_model_free(model);  // the destructor does not run for a constructor that throws
        throw;
    }
}

LM::Impl::~Impl() {
    pool.reset();  // contexts before their model
    llama_model_free(model);
}

LM::LM(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LM::~LM() = default;

std::shared_ptr<LM> LM::LoadEncrypted(const QString& path, EncryptionScheme scheme, const QString& key,
                                      const LoadingProgress& progress) {
    if (!EnsureBackend()) {
        Service::Logger::LogInfo(NoBackendReason);
        return nullptr;
    }
    if (scheme != EncryptionScheme::ChunkedAesGcm) {
        Service::Logger::LogInfo(QStringLiteral("Model not loaded: unknown encryption scheme %1.").arg(int(scheme)));
        return nullptr;
    }
    PrivateTempFile plain;
    const DecryptStatus status = DecryptModelFile(path, key, plain.Descriptor(), [&](double fraction) {
        return !progress || progress(float(0.5 * fraction));
    });
    if (status != DecryptStatus::Ok) {
        Service::Logger::LogInfo(QStringLiteral("Model not loaded: ") + DescribeDecryptStatus(status) + '.');
        return nullptr;
    }
    bool stopped = false;
    auto impl = LoadFromPath(QFile::encodeName(plain.ProcPath()), progress, 0.5f, stopped);
    if (!impl) {
        Service::Logger::LogInfo(stopped ? QStringLiteral("Model not loaded: the load was stopped.")
                                         : QStringLiteral("Model not loaded: the decrypted file is not a usable model."));
        return nullptr;
    }
    // From here on llama.cpp's mapping is the plain file's only reference.
    return std::shared_ptr<LM>(new LM(std::move(impl)));
}

std::shared_ptr<LM> LM::Load(const QString& ggufPath, const LoadingProgress& progress) {
    if (!EnsureBackend()) {
        Service::Logger::LogInfo(NoBackendReason);
        return nullptr;
    }
    bool stopped = false;
    auto impl = LoadFromPath(QFile::encodeName(ggufPath), progress, 0.0f, stopped);
    return impl ? std::shared_ptr<LM>(new LM(std::move(impl))) : nullptr;
}

ChatTemplateFormat LM::GetChatTemplateFormat() const { return ChatTemplateFormat(impl_->templateFormat.load()); }

// Takes effect with the next prompt that is formatted; one already turned into tokens is not
// touched.
void LM::SetChatTemplateFormat(ChatTemplateFormat format) { impl_->templateFormat.store(int(format)); }

int LM::ContextSize() const { return impl_->pool->ContextSize(); }

int LM::ParallelSequences() const { return impl_->parallelSequences.load(); }

// Out of range values are pulled in, not refused: 0 becomes 1 and 40 becomes 16.
void LM::SetParallelSequences(int count) { impl_->parallelSequences.store(std::clamp(count, 1, 16)); }

}  // namespace TessalineQuillmere::ModelKit
