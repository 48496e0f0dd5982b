#pragma once

namespace TessalineQuillmere::Models {

// Outcome of loading the model.
struct LoadModelResult {
    bool Success = false;
    // The device's performance score for the loaded model times 5 (0..5); 0 after a failure.
    float PerformanceScore = 0.0f;
};

}  // namespace TessalineQuillmere::Models
