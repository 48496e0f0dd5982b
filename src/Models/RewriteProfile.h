#pragma once

namespace TessalineQuillmere::Models {

struct RewriteSettings {
    float Temperature;
    int MaximumCompletionTokens;
};

// Generation settings per rewrite strength (0..9).
class RewriteProfile {
public:
    RewriteProfile() = delete;

    // Levels 0..9 give temperatures 1.2 to 2.1 in steps of 0.1, any other level 1.5;
    // always 1024 completion tokens. The sampler limits temperature to 1, so in effect
    // every level generates at 1.0.
    static RewriteSettings ByLevel(int level);
};

}  // namespace TessalineQuillmere::Models
