#pragma once

#include <QString>

namespace tq::test {

// The repository's source folder and the build folder, as ctest hands them to every test.
QString SourceDir();
QString BinaryDir();

// A fresh empty folder under the test's own home, unique per call.
QString MakeTempDir(const QString& name);

}  // namespace tq::test
