#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include "support/TestSupport.h"

namespace tq::test {

// The tiny random-weight model the build makes (tools/tiny-gguf), plain and sealed.
inline QString TinyModelPath() { return QDir(BinaryDir()).filePath(QStringLiteral("models/tiny-llama.gguf")); }
inline QString TinyPackedModelPath() { return QDir(BinaryDir()).filePath(QStringLiteral("models/tiny-llama.tqm")); }
inline QString TinyModelKey() {
    QFile file(QDir(BinaryDir()).filePath(QStringLiteral("models/tiny-llama.key")));
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    return QString::fromUtf8(file.readLine()).trimmed();
}

}  // namespace tq::test
