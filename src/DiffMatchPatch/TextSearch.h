#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Character-run comparisons the diff is built on, over UTF-16 code units.
namespace TessalineQuillmere::DiffMatchPatch {

// Length of the longest common start of both texts.
std::int32_t CommonPrefix(std::u16string_view text1, std::u16string_view text2);

// Length of the longest common end of both texts.
std::int32_t CommonSuffix(std::u16string_view text1, std::u16string_view text2);

// Length of the longest end of `text1` that is also a start of `text2`. `scratch` is reused
// working memory, so repeated calls do not allocate.
std::int32_t CommonOverlap(std::u16string_view text1, std::u16string_view text2,
                           std::vector<std::int32_t>& scratch);

}  // namespace TessalineQuillmere::DiffMatchPatch
