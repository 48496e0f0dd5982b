#include "DiffMatchPatch/TextSearch.h"

#include <algorithm>

namespace TessalineQuillmere::DiffMatchPatch {

std::int32_t CommonPrefix(std::u16string_view text1, std::u16string_view text2) {
    const std::size_t n = std::min(text1.size(), text2.size());
    const auto mismatch = std::mismatch(text1.begin(), text1.begin() + n, text2.begin());
    return static_cast<std::int32_t>(mismatch.first - text1.begin());
}

std::int32_t CommonSuffix(std::u16string_view text1, std::u16string_view text2) {
    const std::size_t n = std::min(text1.size(), text2.size());
    const auto mismatch = std::mismatch(text1.rbegin(), text1.rbegin() + n, text2.rbegin());
    return static_cast<std::int32_t>(mismatch.first - text1.rbegin());
}

std::int32_t CommonOverlap(std::u16string_view text1, std::u16string_view text2,
                           std::vector<std::int32_t>& scratch) {
    // Only the last n units of text1 and the first n of text2 can overlap.
    const std::size_t n = std::min(text1.size(), text2.size());
    if (n == 0)
        return 0;
    const std::u16string_view tail = text1.substr(text1.size() - n);
    const std::u16string_view head = text2.substr(0, n);
    if (tail == head)
        return static_cast<std::int32_t>(n);

    // Knuth-Morris-Pratt: run the automaton of `head` over `tail`; the state it ends in is the
    // longest start of `head` that ends `tail`. Linear, where a search per candidate is not.
    std::vector<std::int32_t>& failure = scratch;
    failure.assign(n, 0);
    for (std::size_t i = 1, k = 0; i < n; ++i) {
        while (k > 0 && head[i] != head[k])
            k = static_cast<std::size_t>(failure[k - 1]);
        if (head[i] == head[k])
            ++k;
        failure[i] = static_cast<std::int32_t>(k);
    }
    std::size_t state = 0;
    for (const char16_t c : tail) {
        while (state > 0 && (state == n || head[state] != c))
            state = static_cast<std::size_t>(failure[state - 1]);
        if (head[state] == c)
            ++state;
    }
    return static_cast<std::int32_t>(state);
}

}  // namespace TessalineQuillmere::DiffMatchPatch
