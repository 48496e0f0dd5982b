/*
 * Supplies the model-kit benchmarks with a model file, a timed load, thread counts and timing
 * sums. A GGUF path goes through sealing and the service's loader, and the loaded model's pooled
 * context can then be switched between thread choices. Nothing here keeps state between calls;
 * changes live in the pool or on disk.
 */
#include "BenchModel.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "ModelKit/EncryptedModelFile.h"
#include "ModelKit/FreeCores.h"
#include "ModelKit/LMImpl.h"
#include "Service/LMKitService.h"

namespace TessalineQuillmere::Bench {

QString BenchModelPath() {
    const QString path = QStringLiteral(TQ_TINY_MODEL_DIR "/bench-q8_0.gguf");
    const QFileInfo model(path);
    if (model.exists() && model.lastModified() >= QFileInfo(QStringLiteral(TQ_MODEL_TOOL)).lastModified())
        return path;
    std::printf("making the benchmark model %s ...\n", qPrintable(path));
    // Shows the message before the tool blocks this process.
    std::fflush(stdout);
    const int rc = QProcess::execute(QStringLiteral(TQ_MODEL_TOOL),
                                     {QStringLiteral("--bench"), QStringLiteral(TQ_BENCH_VOCAB), path});
    return rc == 0 && QFileInfo::exists(path) ? path : QString();
}

ServiceLoad LoadThroughService(const QString& ggufPath) {
    // The process id keeps benchmarks running at once off each other's packed file.
    const QString packed =
        QStringLiteral("%1/bench-%2.tqm").arg(QDir::tempPath()).arg(QCoreApplication::applicationPid());
    ModelKit::EncryptModelFile(ggufPath, packed, QStringLiteral("bench"));
    // Started after sealing, so encryption stays out of `seconds`.
    const auto start = std::chrono::steady_clock::now();
    ServiceLoad load{Service::LMKitService::loadModel(packed, QStringLiteral("bench"), [](float) { return true; }), 0.0};
    load.seconds = Seconds(std::chrono::steady_clock::now() - start);
    QFile::remove(packed);
    return load;
}

ModelKit::ThreadChoice EarlierThreadRule(const llama_model* model) {
    // An unknown CPU count reads as 0 and still gives 1, keeping the next clamp's bounds in order.
    const auto byHardware = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    // 440 M weights give 8, cut to 6 on 12 logical CPUs.
    const int threads = int(std::clamp<std::uint64_t>(llama_model_n_params(model) / 50'000'000, 1, byHardware));
    return {{threads, threads}, threads, 0.0};
}

void UseThreads(const ModelKit::LM& model, const ModelKit::ThreadChoice& choice) {
    // The lease ends with this statement, returning the context for the next conversation to take.
    model.Internals().pool->Acquire()->threads = ModelKit::ThreadTuner(choice, ModelKit::FreeCores);
}

void FlushPageCache() { ::sync(); }

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // 1, 2, 3, 4 give 2.5.
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace TessalineQuillmere::Bench
