#pragma once

#include <memory>

#include <QDir>
#include <QFile>
#include <QString>

#include "ModelKit/LM.h"
#include "support/TestSupport.h"

namespace tq::test {

// The tiny random-weight model the build makes (tools/tiny-gguf), plain and sealed.
inline QString TinyModelPath() { return QDir(BinaryDir()).filePath(QStringLiteral("models/tiny-llama.gguf")); }
inline QString TinyPackedModelPath() { return QDir(BinaryDir()).filePath(QStringLiteral("models/tiny-llama.tqm")); }
// The plain tiny model, loaded once per test binary.
inline std::shared_ptr<TessalineQuillmere::ModelKit::LM> TinyModel() {
    static const auto model = TessalineQuillmere::ModelKit::LM::Load(TinyModelPath());
    return model;
}

inline QString TinyModelKey() {
    QFile file(QDir(BinaryDir()).filePath(QStringLiteral("models/tiny-llama.key")));
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    return QString::fromUtf8(file.readLine()).trimmed();
}

}  // namespace tq::test
