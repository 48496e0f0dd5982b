/*
 * Looks up generation settings for a rewrite strength in a fixed table.
 */
#include "Models/RewriteProfile.h"

namespace TessalineQuillmere::Models {

RewriteSettings RewriteProfile::ByLevel(int level) {
    static constexpr float kTemperatures[] = {1.2f, 1.3f, 1.4f, 1.5f, 1.6f, 1.7f, 1.8f, 1.9f, 2.0f, 2.1f};
    constexpr int kCompletionTokens = 1024;
    // Keeps the index inside the ten entries; level 3 also yields 1.5, so that temperature alone
    // doesn't reveal a fallback.
    if (level < 0 || level > 9)
        return {1.5f, kCompletionTokens};
    return {kTemperatures[level], kCompletionTokens};
}

}  // namespace TessalineQuillmere::Models
