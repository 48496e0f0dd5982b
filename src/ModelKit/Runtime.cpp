/*
 * Keeps the Vulkan switch in one atomic, so threads may read and set it without a lock.
 */
#include "ModelKit/Runtime.h"

#include <atomic>

namespace TessalineQuillmere::ModelKit {
namespace {
std::atomic<bool> vulkanEnabled{true};
}

bool Runtime::EnableVulkan() { return vulkanEnabled.load(); }

void Runtime::SetEnableVulkan(bool enabled) { vulkanEnabled.store(enabled); }

}  // namespace TessalineQuillmere::ModelKit
