#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace TessalineQuillmere::DiffMatchPatch {

// Where the forward and reverse paths of Myers' search first meet: the diff splits there.
struct SplitPoint {
    std::int32_t x;  // units of text a before the split
    std::int32_t y;  // units of text b before the split
};

// Myers' middle snake (An O(ND) Difference Algorithm and Its Variations, 1986) exactly as the
// published diff-match-patch walks it, so it picks the same split. Empty when the paths do not
// meet (nothing in common) or when `outOfTime` says so between steps.
//
// Both texts must be readable one unit past their end (a std::u16string's terminator does);
// the vector path loads two units at a time. `scratch` is reused working memory.
std::optional<SplitPoint> FindMiddleSnake(const char16_t* a, std::int32_t lengthA,
                                          const char16_t* b, std::int32_t lengthB,
                                          const std::function<bool()>& outOfTime,
                                          std::vector<std::int32_t>& scratch);

}  // namespace TessalineQuillmere::DiffMatchPatch
