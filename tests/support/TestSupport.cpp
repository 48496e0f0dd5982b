/*
 * Gives tests their folders, taken from environment variables; an unset source or binary variable
 * yields an empty string.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QUuid>

namespace tq::test {

QString SourceDir() { return qEnvironmentVariable("TQ_SOURCE_DIR"); }
QString BinaryDir() { return qEnvironmentVariable("TQ_BINARY_DIR"); }

QString MakeTempDir(const QString& name) {
    const QString base = qEnvironmentVariable("HOME", QDir::tempPath());
    // The random id keeps calls with the same name apart; mkpath also creates "tmp" if needed.
    const QString path = QDir(base).filePath(
        QStringLiteral("tmp/%1-%2").arg(name, QUuid::createUuid().toString(QUuid::Id128)));
    QDir().mkpath(path);
    return path;
}

}  // namespace tq::test
