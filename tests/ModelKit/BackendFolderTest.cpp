#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ModelKit/LM.h"
#include "ModelKit/Runtime.h"
#include "ModelKit/TinyModelFiles.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere::ModelKit;

namespace {

void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(BackendFolderTest, TheExecutablesFolderOrItsBuildsBinOnly) {
    const QString root = QFileInfo(tq::test::MakeTempDir("backends")).canonicalFilePath();
    Touch(root + "/installed/libggml-cpu-haswell.so");
    Touch(root + "/build/bin/libggml-cpu-haswell.so");
    QDir().mkpath(root + "/build/tests/Area");
    QDir().mkpath(root + "/build2/tests");
    QDir().mkpath(root + "/bare/bin");
    QDir().mkpath(root + "/bare/tests");
    const struct {
        const char* executable;
        const char* tree;
        const char* chosen;
    } cases[] = {
        {"installed", "", "installed"},
        {"installed", "build", "installed"},         // its own folder comes first
        {"build/tests/Area", "build", "build/bin"},  // inside the tree it was built in
        {"build", "build", "build/bin"},
        {"build2/tests", "build", ""},  // a neighbour whose name starts alike is another tree
        {"build/tests/Area", "", ""},   // no tree known: only its own folder
        {"bare/tests", "bare", ""},     // a tree without back ends
        {"missing", "build", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        const QString tree = *c.tree ? root + "/" + c.tree : QString();
        const QString expected = *c.chosen ? root + "/" + c.chosen : QString();
        EXPECT_EQ(Runtime::BackendFolderFor(root + "/" + c.executable, tree), expected);
    }
    // This test's own executable lies in the build tree.
    EXPECT_EQ(Runtime::BackendFolder(), QFileInfo(tq::test::BinaryDir() + "/bin").canonicalFilePath());
}

TEST(BackendFolderTest, ABackEndPlantedInTheWorkingFolderNeverRuns) {
    // Nothing has loaded a back end in this process yet: the model's load is the first.
    const QString folder = tq::test::MakeTempDir("planted");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ_PLANTED_BACKEND), folder + "/libggml-cpu-planted.so"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));
    const auto model = LM::Load(tq::test::TinyModelPath());
    QDir::setCurrent(before);
    EXPECT_NE(model, nullptr);
    EXPECT_FALSE(QFileInfo::exists(folder + "/planted-back-end-ran"));
}

}  // namespace
