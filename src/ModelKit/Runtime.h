#pragma once

namespace TessalineQuillmere::ModelKit {

// Process-wide switches of the kit, read when a model is loaded.
class Runtime {
public:
    Runtime() = delete;

    // GPU (Vulkan) offload of the model's layers. On by default; our llama.cpp build is
    // CPU only, so turning it off changes no result, but the switch is honoured: a model
    // loaded after it is off asks for no GPU layers.
    static bool EnableVulkan();
    static void SetEnableVulkan(bool enabled);
};

}  // namespace TessalineQuillmere::ModelKit
