// Speed of the model kit and the language-model service, on the tiny test model or, with
// TQ_BENCH_GGUF=<path to any GGUF>, on that model too:
//   - load time of the packed (encrypted) tiny model;
//   - pieces per second of the service end to end (first piece to last, through the
//     queue, read on an event loop) against llama.cpp's own decode loop on the same
//     model, threads and sampler, printed as a ratio;
//   - time to the first piece of a 20-token segment with the system prompt already
//     evaluated in a pooled context, and without (a fresh model: new context, whole prompt).
// Timings on shared machines swing a lot: compare the ratios printed in one run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <llama.h>

#include "ModelKit/LM.h"
#include "ModelKit/SingleTurnConversation.h"
#include "Service/LMKitService.h"

using namespace TessalineQuillmere;
using Clock = std::chrono::steady_clock;

namespace {

const QString kModelDir = QStringLiteral(TQ_TINY_MODEL_DIR);
const QString kSegment = QStringLiteral(
    "The committee approved the proposal after a long discussion about its costs and benefits.");

QString TinyKey() {
    QFile file(kModelDir + QStringLiteral("/tiny-llama.key"));
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    return QString::fromUtf8(file.readLine()).trimmed();
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// llama.cpp's own loop, written as its examples write it, with the service's sampler
// chain, prompt and thread count: the ceiling the service is measured against.
double RawPiecesPerSecond(const QString& ggufPath, int maxTokens) {
    llama_model_params modelParams = llama_model_default_params();
    llama_model* model = llama_model_load_from_file(QFile::encodeName(ggufPath).constData(), modelParams);
    const llama_vocab* vocab = llama_model_get_vocab(model);
    llama_context_params params = llama_context_default_params();
    params.n_ctx = std::min(4096, llama_model_n_ctx_train(model));
    params.n_batch = params.n_ubatch = 512;
    params.n_threads = params.n_threads_batch = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
    llama_context* ctx = llama_init_from_model(model, params);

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
    for (int i = 0; i < maxTokens && used < int(params.n_ctx); ++i) {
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
        llama_decode(ctx, llama_batch_get_one(&next, 1));
        ++used;
    }
    llama_sampler_free(chain);
    llama_free(ctx);
    llama_model_free(model);
    return pieces > 1 ? (pieces - 1) / Seconds(last - first) : 0.0;
}

// The service end to end: the stream read on this thread's event loop.
double ServicePiecesPerSecond() {
    return QCoro::waitFor([]() -> QCoro::Task<double> {
        auto stream = Service::LMKitService::RewriteSegmentsStreamAsync({{kSegment, false, false}}, 2, {});
        int pieces = 0;
        Clock::time_point first, last;
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            last = Clock::now();
            if (pieces++ == 0)
                first = last;
        }
        co_return pieces > 1 ? (pieces - 1) / Seconds(last - first) : 0.0;
    }());
}

double SecondsToFirstPiece(const std::shared_ptr<ModelKit::LM>& model, const QString& segment) {
    ModelKit::SingleTurnConversation conversation(model);
    conversation.SystemPrompt = Service::LMKitService::SystemPrompt;
    conversation.MaximumCompletionTokens = 1;
    Clock::time_point firstPiece{};
    conversation.AfterTextCompletion.Subscribe([&](const ModelKit::AfterTextCompletionEventArgs&) {
        if (firstPiece == Clock::time_point{})
            firstPiece = Clock::now();
    });
    const auto start = Clock::now();
    conversation.Submit(segment);
    return Seconds((firstPiece == Clock::time_point{} ? Clock::now() : firstPiece) - start);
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

void CompareOn(const QString& label, const QString& ggufPath, int rounds) {
    // The service on a plain GGUF: pack it with a throw-away key first.
    const QString packed = QStringLiteral("%1/bench-%2.tqm").arg(QDir::tempPath()).arg(QCoreApplication::applicationPid());
    ModelKit::EncryptModelFile(ggufPath, packed, QStringLiteral("bench"));
    const auto load = Clock::now();
    if (!Service::LMKitService::loadModel(packed, QStringLiteral("bench"), [](float) { return true; }).Success) {
        std::printf("%s: the model did not load\n", qPrintable(label));
        QFile::remove(packed);
        return;
    }
    const double loadSeconds = Seconds(Clock::now() - load);
    QFile::remove(packed);

    double raw = 0, service = 0;
    for (int i = 0; i < rounds; ++i) {
        // Interleaved so that both see the same machine load.
        raw += RawPiecesPerSecond(ggufPath, 1024);
        service += ServicePiecesPerSecond();
    }
    raw /= rounds;
    service /= rounds;

    const QString segment20 = QStringLiteral("She walked to the market early on a cold and quiet Sunday morning today.");
    double cold = 0, warm = 0;
    for (int i = 0; i < rounds; ++i) {
        auto fresh = ModelKit::LM::Load(ggufPath);
        cold += SecondsToFirstPiece(fresh, segment20);   // new context, whole prompt
        warm += SecondsToFirstPiece(fresh, segment20 + QStringLiteral(" "));  // pooled, system prompt cached
    }
    std::printf("\n%s\n", qPrintable(label));
    std::printf("  load through the service (decrypt, load, score): %.1f ms\n", loadSeconds * 1e3);
    std::printf("  llama.cpp loop : %8.1f pieces/s\n", raw);
    std::printf("  service stream : %8.1f pieces/s   ratio %.3f\n", service, raw > 0 ? service / raw : 0.0);
    std::printf("  first piece of a 20-token segment: fresh %.2f ms, cached system prompt %.2f ms (%.0f%% saved)\n",
                cold / rounds * 1e3, warm / rounds * 1e3, cold > 0 ? 100.0 * (1.0 - warm / cold) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CompareOn(QStringLiteral("tiny model"), kModelDir + QStringLiteral("/tiny-llama.gguf"), 10);
    if (const QString other = qEnvironmentVariable("TQ_BENCH_GGUF"); !other.isEmpty())
        CompareOn(other, other, 3);
    return 0;
}
