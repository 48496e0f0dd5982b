// Speed of the model kit and the language-model service, on the tiny test model and on a
// random-weight model of realistic size (0.44 B weights, Q8_0), made here on first use by
// tq_tiny_gguf --bench into the build's models folder (TQ_BENCH_GGUF=<any GGUF> measures
// that one instead):
//   - load time of the packed (encrypted) tiny model;
//   - generation tokens/s of the service end to end (first piece to last, through the
//     queue, read on an event loop) against the best of a thread sweep of llama.cpp's
//     own decode loop on the same model and sampler;
//   - that speed against the ceiling that memory-read bandwidth sets (bandwidth measured
//     here, in the same run, divided by the bytes of weights one token reads);
//   - time to the first piece of a segment when the system prompt is already evaluated
//     in a pooled context (a different segment than the one before, as in a real run)
//     and with a fresh context, at the measured thread counts and at the earlier fixed
//     rule (one thread per 50 M weights, at most half the logical CPUs, at most 8);
//   - on the realistic model, the service's generation when other programs take cores
//     after the model has loaded: each round loads the model through the service on the
//     idle machine, starts 0, 4 or 8 busy processes, streams, and times llama.cpp's own
//     loop with a kept thread pool at 4, 7, 8 and 12 threads under the same load
//     (TQ_BENCH_LOAD_ONLY=1 runs this part alone; TQ_BENCH_ROUNDS sets its rounds).
// Timings on shared machines swing a lot: rounds are interleaved and medians compared,
// and only the ratios printed in one run mean anything.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorotask.h>

#include <ggml-backend.h>
#include <gguf.h>
#include <llama.h>

#include "BenchModel.h"
#include "ModelKit/CpuThreadPool.h"
#include "ModelKit/DeviceConfiguration.h"
#include "ModelKit/LM.h"
#include "ModelKit/LMImpl.h"
#include "ModelKit/SingleTurnConversation.h"
#include "Service/LMKitService.h"
#include "Tasks/Cancellation.h"

using namespace TessalineQuillmere;
using Clock = std::chrono::steady_clock;

namespace {

const QString kModelDir = QStringLiteral(TQ_TINY_MODEL_DIR);
const QString kSegment = QStringLiteral(
    "The committee approved the proposal after a long discussion about its costs and benefits.");
// Segments of about twenty tokens, one after another as a paragraph is rewritten.
const QStringList kShortSegments = {
    QStringLiteral("She walked to the market early on a cold and quiet Sunday morning today."),
    QStringLiteral("The results were clear, and the team agreed to publish them next month."),
    QStringLiteral("Rain had fallen all night, so the roads were empty when we set out."),
    QStringLiteral("Our new process cuts the waiting time for most customers by about half."),
};

QString TinyKey() {
    QFile file(kModelDir + QStringLiteral("/tiny-llama.key"));
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    return QString::fromUtf8(file.readLine()).trimmed();
}

using Bench::Median;
using Bench::Seconds;

// Bytes of weights one generated token reads: everything but the token embedding, of
// which one row is read.
double WeightBytesPerToken(const QString& ggufPath) {
    gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
    gguf_context* gguf = gguf_init_from_file(QFile::encodeName(ggufPath).constData(), params);
    if (!gguf)
        return 0.0;
    double bytes = 0.0;
    for (int64_t i = 0; i < gguf_get_n_tensors(gguf); ++i)
        if (std::strcmp(gguf_get_tensor_name(gguf, i), "token_embd.weight") != 0)
            bytes += double(gguf_get_tensor_size(gguf, i));
    gguf_free(gguf);
    return bytes;
}

// Read bandwidth of main memory with `threads` readers over a buffer far larger than
// any cache: bytes per second of the best of a few passes.
double ReadBandwidth(const std::vector<std::uint64_t>& buffer, int threads) {
    constexpr int kPasses = 4;
    double best = 0.0;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::atomic<std::uint64_t> sink{0};
        const std::size_t slice = buffer.size() / std::size_t(threads);
        const auto start = Clock::now();
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t)
            readers.emplace_back([&, t] {
                const std::uint64_t* p = buffer.data() + std::size_t(t) * slice;
                std::uint64_t a = 0, b = 0, c = 0, d = 0;
                for (std::size_t i = 0; i + 4 <= slice; i += 4) {
                    a += p[i];
                    b ^= p[i + 1];
                    c += p[i + 2];
                    d ^= p[i + 3];
                }
                sink += a + b + c + d;
            });
        for (auto& reader : readers)
            reader.join();
        const double seconds = Seconds(Clock::now() - start);
        benchmark::DoNotOptimize(sink.load());
        best = std::max(best, double(slice * std::size_t(threads) * sizeof(std::uint64_t)) / seconds);
    }
    return best;
}

// Pieces after the first, and the time from the first piece to the last.
struct Run {
    int pieces = 0;
    double seconds = 0;
    double Rate() const { return seconds > 0 ? pieces / seconds : 0.0; }
};

Run MeasuredRun(int pieces, Clock::time_point first, Clock::time_point last) {
    return pieces > 1 ? Run{pieces - 1, Seconds(last - first)} : Run{};
}

// llama.cpp's own loop, written as its examples write it, with the service's sampler
// chain and prompt, on `threads` threads: the ceiling the service is measured against.
// Runs stop at `maxTokens` or after kRunLimit, whichever comes first: on a busy machine
// too many threads can slow a step a hundredfold.
constexpr std::chrono::seconds kRunLimit{10};

// With `keptPool` the loop attaches a ggml thread pool of exactly `threads` threads,
// made once with ggml's default settings, as llama.cpp's own tools do; without, ggml
// starts its threads for every decode.
Run RawLoop(llama_model* model, int threads, int maxTokens, bool keptPool = false) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    llama_context_params params = llama_context_default_params();
    params.n_ctx = std::min(4096, llama_model_n_ctx_train(model));
    params.n_batch = params.n_ubatch = 512;
    params.n_threads = params.n_threads_batch = threads;
    llama_context* ctx = llama_init_from_model(model, params);
    ggml_threadpool* pool = keptPool ? ModelKit::CpuThreadPool::New(threads) : nullptr;
    if (pool)
        llama_attach_threadpool(ctx, pool, pool);

    const std::string system = Service::LMKitService::SystemPrompt.toStdString();
    const std::string user = kSegment.toStdString();
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    const char* tmpl = llama_model_chat_template(model, nullptr);
    std::string prompt(8192, '\0');
    int n = llama_chat_apply_template(tmpl, messages, 2, true, prompt.data(), int(prompt.size()));
    if (n < 0)
        n = llama_chat_apply_template(nullptr, messages, 2, true, prompt.data(), int(prompt.size()));
    prompt.resize(n);
    std::vector<llama_token> tokens(prompt.size() + 8);
    tokens.resize(llama_tokenize(vocab, prompt.data(), int(prompt.size()), tokens.data(), int(tokens.size()), true, true));

    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_top_k(100));
    llama_sampler_chain_add(chain, llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 128, 1.05f, 0, 0));
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(1.0f, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_min_p(0.05f, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(1.0f));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(1234));

    llama_decode(ctx, llama_batch_get_one(tokens.data(), int(tokens.size())));
    int pieces = 0;
    int used = int(tokens.size());
    Clock::time_point first, last;
    const auto deadline = Clock::now() + kRunLimit;
    for (int i = 0; i < maxTokens && used < int(params.n_ctx) && Clock::now() < deadline; ++i) {
        llama_token next = llama_sampler_sample(chain, ctx, -1);
        if (llama_vocab_is_eog(vocab, next))
            break;
        char buffer[256];
        const int length = llama_token_to_piece(vocab, next, buffer, sizeof(buffer), 0, false);
        if (length > 0) {
            last = Clock::now();
            if (pieces++ == 0)
                first = last;
        }
        if (i + 1 == maxTokens)
            break;
        llama_decode(ctx, llama_batch_get_one(&next, 1));
        ++used;
    }
    llama_sampler_free(chain);
    llama_free(ctx);
    ModelKit::CpuThreadPool::Free(pool);
    return MeasuredRun(pieces, first, last);
}

// The service end to end: the stream read on this thread's event loop, stopped once it
// has delivered `maxPieces` (its own limit is 1024 tokens).
Run ServiceStream(int maxPieces) {
    return QCoro::waitFor([maxPieces]() -> QCoro::Task<Run> {
        auto stream = Service::LMKitService::RewriteSegmentsStreamAsync({{kSegment, false, false}}, 2, {});
        int pieces = 0;
        Clock::time_point first, last;
        const auto deadline = Clock::now() + kRunLimit;
        try {
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
                if (pieces == maxPieces || Clock::now() > deadline) {
                    Service::LMKitService::StopGeneration();
                    continue;  // until the stream ends
                }
                last = Clock::now();
                if (pieces++ == 0)
                    first = last;
            }
        } catch (const Tasks::OperationCanceledException&) {
        }
        co_return MeasuredRun(pieces, first, last);
    }());
}

double SecondsToFirstPiece(const std::shared_ptr<ModelKit::LM>& model, const QString& segment) {
    ModelKit::SingleTurnConversation conversation(model);
    conversation.SystemPrompt = Service::LMKitService::SystemPrompt;
    conversation.MaximumCompletionTokens = 1;
    Clock::time_point firstPiece{};
    conversation.AfterTextCompletion.Add([&](const ModelKit::AfterTextCompletionEventArgs&) {
        if (firstPiece == Clock::time_point{})
            firstPiece = Clock::now();
    });
    const auto start = Clock::now();
    conversation.Submit(segment);
    return Seconds((firstPiece == Clock::time_point{} ? Clock::now() : firstPiece) - start);
}

// How long the kit's choice of thread counts takes when a model loads.
double ProbeSeconds(const ModelKit::LM& model, const std::vector<int>& candidates) {
    const ModelKit::ContextLease lease = model.Internals().pool->Acquire();
    const auto start = Clock::now();
    ModelKit::MeasureThreads(*lease, 1, candidates);
    return Seconds(Clock::now() - start);
}

// What the CPU back end that ggml loaded was built for ("AVX512 = 1", ...).
void PrintCpuBackend() {
    ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
    auto features = cpu ? reinterpret_cast<ggml_backend_get_features_t>(
                              ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"))
                        : nullptr;
    std::printf("CPU back end:");
    for (const ggml_backend_feature* f = features ? features(cpu) : nullptr; f && f->name; ++f)
        std::printf(" %s=%s", f->name, f->value);
    std::printf("\n");
}

void BM_LoadPackedTinyModel(benchmark::State& state) {
    const QString path = kModelDir + QStringLiteral("/tiny-llama.tqm");
    const QString key = TinyKey();
    for (auto _ : state) {
        auto model = ModelKit::LM::LoadEncrypted(path, ModelKit::EncryptionScheme::ChunkedAesGcm, key);
        benchmark::DoNotOptimize(model);
        if (!model)
            state.SkipWithError("the packed tiny model did not load");
    }
}
BENCHMARK(BM_LoadPackedTinyModel)->Unit(benchmark::kMillisecond)->Iterations(10);

void CompareOn(const QString& label, const QString& ggufPath, int rounds, int tokens) {
    const auto [loaded, loadSeconds] = Bench::LoadThroughService(ggufPath);
    if (!loaded.Success) {
        std::printf("%s: the model did not load\n", qPrintable(label));
        return;
    }

    // A model of our own for the raw loop and for the first-piece timings.
    const auto plainLoad = Clock::now();
    auto kit = ModelKit::LM::Load(ggufPath);
    const double plainLoadSeconds = Seconds(Clock::now() - plainLoad);
    llama_model* model = kit->Internals().model;
    const ModelKit::ThreadChoice measured = kit->Internals().pool->Threads();
    const int cores = ModelKit::DeviceConfiguration::PhysicalCoreCount();
    // A toy model on one or two threads (more only wait for each other); a real one on a
    // quarter, half, three quarters and all of the cores.
    std::vector<int> sweep{1, 2};
    if (llama_model_n_params(model) > 100'000'000) {
        sweep.clear();
        for (const int quarters : {1, 2, 3, 4})
            sweep.push_back(std::max(1, cores * quarters / 4));
    }
    std::sort(sweep.begin(), sweep.end());
    sweep.erase(std::unique(sweep.begin(), sweep.end()), sweep.end());

    std::vector<std::uint64_t> buffer(std::size_t(512) << 17, 1);  // 512 MiB
    const double bytesPerToken = WeightBytesPerToken(ggufPath);

    const std::vector<int> candidates = ModelKit::ThreadCandidates(model, cores);
    std::vector<std::vector<double>> raw(sweep.size());
    std::vector<double> service, bandwidth, probe;
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "%s: round %d of %d\n", qPrintable(label), round + 1, rounds);
        // Interleaved so that all of them see the same machine load.
        for (std::size_t i = 0; i < sweep.size(); ++i)
            raw[i].push_back(RawLoop(model, sweep[i], tokens).Rate());
        service.push_back(ServiceStream(tokens).Rate());
        double best = 0.0;
        for (const int threads : sweep)
            best = std::max(best, ReadBandwidth(buffer, threads));
        bandwidth.push_back(best);
        probe.push_back(ProbeSeconds(*kit, candidates));
    }
    double bestRaw = 0.0;
    int bestThreads = 0;
    for (std::size_t i = 0; i < sweep.size(); ++i)
        if (Median(raw[i]) > bestRaw) {
            bestRaw = Median(raw[i]);
            bestThreads = sweep[i];
        }
    const double serviceRate = Median(service);
    const double ceiling = bytesPerToken > 0 ? Median(bandwidth) / bytesPerToken : 0.0;

    // First pieces: cached system prompt with the next segment of a paragraph, and a fresh
    // context; at the measured counts and at the earlier rule, alternately.
    const ModelKit::ThreadChoice earlierChoice = Bench::EarlierThreadRule(model);
    const int earlier = earlierChoice.counts.generation;
    std::vector<double> cachedNow, cachedEarlier, freshNow, freshEarlier;
    std::vector<QString> freshChoices;
    for (int round = 0; round < rounds; ++round) {
        for (const bool now : {round % 2 == 0, round % 2 != 0}) {
            auto fresh = ModelKit::LM::Load(ggufPath);
            const ModelKit::ThreadChoice own = fresh->Internals().pool->Threads();
            if (now)
                freshChoices.push_back(QStringLiteral("%1/%2").arg(own.counts.generation).arg(own.counts.batch));
            Bench::UseThreads(*fresh, now ? own : earlierChoice);
            (now ? freshNow : freshEarlier).push_back(SecondsToFirstPiece(fresh, kShortSegments[0]));
            for (int i = 1; i < kShortSegments.size(); ++i)
                (now ? cachedNow : cachedEarlier).push_back(SecondsToFirstPiece(fresh, kShortSegments[i]));
        }
    }

    std::printf("\n%s (%d rounds, medians; %d physical cores)\n", qPrintable(label), rounds, cores);
    std::printf("  load through the service (decrypt, load, measure threads, score): %.1f ms, score %.3f\n",
                loadSeconds * 1e3, loaded.PerformanceScore);
    std::printf("  load of the plain file, mapped, with the thread measurement: %.1f ms\n", plainLoadSeconds * 1e3);
    std::printf("  measured thread counts: generation %d, prompt %d (earlier rule: %d for both)\n",
                measured.counts.generation, measured.counts.batch, earlier);
    std::printf("  the thread measurement alone: %.1f ms\n", Median(probe) * 1e3);
    std::printf("  llama.cpp loop, %d tokens:", tokens);
    for (std::size_t i = 0; i < sweep.size(); ++i)
        std::printf("  %d threads %.1f", sweep[i], Median(raw[i]));
    std::printf(" tokens/s\n");
    std::printf("  service stream : %8.1f tokens/s\n", serviceRate);
    std::printf("  (a) service / best llama.cpp loop (%d threads): %.3f\n", bestThreads,
                bestRaw > 0 ? serviceRate / bestRaw : 0.0);
    if (ceiling > 0) {
        std::printf("  read bandwidth %.1f GB/s, %.1f MB of weights per token: ceiling %.1f tokens/s\n",
                    Median(bandwidth) / 1e9, bytesPerToken / 1e6, ceiling);
        std::printf("  (b) service / bandwidth ceiling: %.3f\n", serviceRate / ceiling);
    }
    std::printf("  thread counts measured by the fresh loads (generation/prompt): %s\n",
                qPrintable(QStringList(freshChoices.begin(), freshChoices.end()).join(QStringLiteral(", "))));
    std::printf("  first piece, cached system prompt: %.2f ms (earlier rule %.2f ms)\n", Median(cachedNow) * 1e3,
                Median(cachedEarlier) * 1e3);
    std::printf("  first piece, fresh context       : %.2f ms (earlier rule %.2f ms)\n", Median(freshNow) * 1e3,
                Median(freshEarlier) * 1e3);
    std::printf("  (d) first piece / earlier rule: cached %.3f, fresh %.3f\n",
                Median(cachedEarlier) > 0 ? Median(cachedNow) / Median(cachedEarlier) : 0.0,
                Median(freshEarlier) > 0 ? Median(freshNow) / Median(freshEarlier) : 0.0);
    std::fflush(stdout);
}

// Processes that spin until they are dropped: other programs holding cores.
class BusyProcesses {
public:
    explicit BusyProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children_.push_back(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them running
    }
    ~BusyProcesses() {
        for (const pid_t pid : children_)
            kill(pid, SIGKILL);
        for (const pid_t pid : children_)
            waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> children_;
};

// The thread counts the service's last generation step ran with, once its decoding (which
// ends at the next step after the stop) has given its context back.
QString ServiceCounts() {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto model = Service::LMKitService::CreateRewriteConversation(2)->Model();
    const ModelKit::ContextLease lease = model->Internals().pool->Acquire(model->ParallelSequences() + 1);
    return QStringLiteral("%1/%2").arg(lease->applied.generation).arg(lease->applied.batch);
}

// The service against llama.cpp's own loop with a kept pool, with 0, 4 and 8 busy
// processes started after the model loaded on the idle machine.
void CompareUnderLoad(const QString& ggufPath, int rounds, int tokens) {
    const int loads[] = {0, 4, 8};
    const int sweep[] = {4, 7, 8, 12};
    auto kit = ModelKit::LM::Load(ggufPath);
    llama_model* model = kit->Internals().model;
    std::vector<double> service[3], raw[3][4], loadAverage[3], loadSeconds;
    std::vector<QString> counts[3];
    for (int round = 0; round < rounds; ++round) {
        for (int l = 0; l < 3; ++l) {
            std::fprintf(stderr, "under load: round %d of %d, %d busy processes\n", round + 1, rounds, loads[l]);
            const Bench::ServiceLoad load = Bench::LoadThroughService(ggufPath);
            if (!load.result.Success) {
                std::printf("the model did not load\n");
                return;
            }
            loadSeconds.push_back(load.seconds);
            BusyProcesses busy(loads[l]);
            // Rotated, so that neither side always runs first.
            std::vector<std::function<void()>> steps;
            steps.push_back([&] {
                service[l].push_back(ServiceStream(tokens).Rate());
                counts[l].push_back(ServiceCounts());
            });
            for (int i = 0; i < 4; ++i)
                steps.push_back([&, i] { raw[l][i].push_back(RawLoop(model, sweep[i], tokens, true).Rate()); });
            for (std::size_t i = 0; i < steps.size(); ++i)
                steps[(i + std::size_t(round)) % steps.size()]();
            double average[3] = {};
            getloadavg(average, 3);
            loadAverage[l].push_back(average[0]);
        }
    }
    std::printf("\n%s with other programs taking cores after the load (%d rounds, medians, %d tokens)\n",
                qPrintable(QFileInfo(ggufPath).fileName()), rounds, tokens);
    std::printf("  each load through the service (decrypt, load, measure threads, score): %.2f s\n",
                Median(loadSeconds));
    for (int l = 0; l < 3; ++l) {
        double best = 0.0;
        int bestThreads = 0;
        std::printf("  %d busy processes: llama.cpp loop with a kept pool:", loads[l]);
        for (int i = 0; i < 4; ++i) {
            std::printf("  %d threads %.1f", sweep[i], Median(raw[l][i]));
            if (Median(raw[l][i]) > best) {
                best = Median(raw[l][i]);
                bestThreads = sweep[i];
            }
        }
        std::printf(" tokens/s\n    service %.1f tokens/s, ending at %s threads (generation/prompt) in the rounds; "
                    "1-minute load average after each: ",
                    Median(service[l]), qPrintable(QStringList(counts[l].begin(), counts[l].end()).join(QStringLiteral(", "))));
        for (const double average : loadAverage[l])
            std::printf("%.1f ", average);
        std::printf("\n    service / best kept-pool loop (%d threads): %.3f\n", bestThreads,
                    best > 0 ? Median(service[l]) / best : 0.0);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool loadOnly = qEnvironmentVariableIntValue("TQ_BENCH_LOAD_ONLY") != 0;
    const int rounds = qEnvironmentVariableIntValue("TQ_BENCH_ROUNDS");
    Bench::FlushPageCache();
    benchmark::Initialize(&argc, argv);
    if (!loadOnly) {
        benchmark::RunSpecifiedBenchmarks();
        CompareOn(QStringLiteral("tiny model"), kModelDir + QStringLiteral("/tiny-llama.gguf"), 20, 256);
    }
    benchmark::Shutdown();
    QString other = qEnvironmentVariable("TQ_BENCH_GGUF");
    if (other.isEmpty())
        other = Bench::BenchModelPath();
    if (other.isEmpty())
        return 0;
    if (!loadOnly)
        CompareOn(QFileInfo(other).fileName(), other, rounds > 0 ? rounds : 5, 256);
    CompareUnderLoad(other, rounds > 0 ? rounds : 3, 256);
    PrintCpuBackend();
    return 0;
}
