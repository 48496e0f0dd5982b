#pragma once

#include <QString>

namespace TessalineQuillmere::ModelKit {

// Process-wide switches of the kit, read when a model is loaded, and where its code comes from.
class Runtime {
public:
    Runtime() = delete;

    // GPU (Vulkan) offload of the model's layers. On by default; our llama.cpp build is
    // CPU only, so turning it off changes no result, but the switch is honoured: a model
    // loaded after it is off asks for no GPU layers.
    static bool EnableVulkan();
    static void SetEnableVulkan(bool enabled);

    // The absolute folder the CPU back ends (libggml-cpu-*.so) are loaded from: the
    // executable's own when it holds one, else, for an executable inside the build tree it
    // was built in, that build's bin. Never the working folder, whatever lies there. Empty
    // when neither holds a back end.
    static QString BackendFolder();
    // The same choice for a given executable folder and build tree (empty: none).
    static QString BackendFolderFor(const QString& executableFolder, const QString& buildTree);
};

}  // namespace TessalineQuillmere::ModelKit
