#include "BenchModel.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <QFileInfo>
#include <QProcess>

#include "ModelKit/LMImpl.h"

namespace TessalineQuillmere::Bench {

QString BenchModelPath() {
    const QString path = QStringLiteral(TQ_TINY_MODEL_DIR "/bench-q8_0.gguf");
    const QFileInfo model(path);
    if (model.exists() && model.lastModified() >= QFileInfo(QStringLiteral(TQ_MODEL_TOOL)).lastModified())
        return path;
    std::printf("making the benchmark model %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const int rc = QProcess::execute(QStringLiteral(TQ_MODEL_TOOL),
                                     {QStringLiteral("--bench"), QStringLiteral(TQ_BENCH_VOCAB), path});
    return rc == 0 && QFileInfo::exists(path) ? path : QString();
}

ModelKit::ThreadChoice EarlierThreadRule(const llama_model* model) {
    const auto byHardware = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    const int threads = int(std::clamp<std::uint64_t>(llama_model_n_params(model) / 50'000'000, 1, byHardware));
    return {{threads, threads}, threads, 0.0};
}

void UseThreads(const ModelKit::LM& model, const ModelKit::ThreadChoice& choice) {
    model.Internals().pool->Acquire()->threads = ModelKit::ThreadTuner(choice);
}

}  // namespace TessalineQuillmere::Bench
