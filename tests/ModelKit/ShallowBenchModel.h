#pragma once

#include <QProcess>
#include <QString>

namespace tq::test {

// The benchmarks' realistic model made two layers deep, at `path`: its steps take
// milliseconds, as a real model's do, and it is made in moments. False when the tool failed.
inline bool MakeShallowBenchModel(const QString& path) {
    return QProcess::execute(QStringLiteral(TQ_MODEL_TOOL), {QStringLiteral("--bench"), QStringLiteral("--layers"),
                                                             QStringLiteral("2"), QStringLiteral(TQ_BENCH_VOCAB), path}) == 0;
}

}  // namespace tq::test
