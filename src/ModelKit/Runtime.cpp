/*
 * Keeps the process-wide GPU switch and finds the back-end folder by looking at the disk on each
 * call. BackendFolder resolves the running executable, then BackendFolderFor compares canonical
 * paths, with an empty string meaning no folder throughout.
 */
#include "ModelKit/Runtime.h"

#include <atomic>

#include <QDir>
#include <QFileInfo>

namespace TessalineQuillmere::ModelKit {
namespace {

std::atomic<bool> vulkanEnabled{true};

bool HoldsBackend(const QString& folder) {
    return !QDir(folder, QStringLiteral("libggml-cpu-*.so"), QDir::NoSort, QDir::Files).entryList().isEmpty();
}

bool IsWithin(const QString& folder, const QString& tree) {
    // The added slash keeps siblings out: /a/build2 is not within /a/build, while /a/build/bin is.
    return folder == tree || folder.startsWith(tree + QLatin1Char('/'));
}

}  // namespace

bool Runtime::EnableVulkan() { return vulkanEnabled.load(); }

void Runtime::SetEnableVulkan(bool enabled) { vulkanEnabled.store(enabled); }

QString Runtime::BackendFolderFor(const QString& executableFolder, const QString& buildTree) {
    const QString folder = QFileInfo(executableFolder).canonicalFilePath();
    // A missing folder resolves to an empty path, which QDir would take as the working folder.
    if (folder.isEmpty())
        return {};
    if (HoldsBackend(folder))
        return folder;
    const QString tree = buildTree.isEmpty() ? QString() : QFileInfo(buildTree).canonicalFilePath();
    // With an empty tree, IsWithin would accept every absolute path, as each starts with a slash.
    if (tree.isEmpty() || !IsWithin(folder, tree))
        return {};
    const QString bin = tree + QStringLiteral("/bin");
    return HoldsBackend(bin) ? bin : QString();
}

QString Runtime::BackendFolder() {
    // Where the running executable is, whoever started it from wherever.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#ifdef TQ_BUILD_TREE
    const QString buildTree = QStringLiteral(TQ_BUILD_TREE);
#else
    const QString buildTree;
#endif
    return executable.isEmpty() ? QString() : BackendFolderFor(QFileInfo(executable).path(), buildTree);
}

}  // namespace TessalineQuillmere::ModelKit
