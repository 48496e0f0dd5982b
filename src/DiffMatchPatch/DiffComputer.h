#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "DiffMatchPatch/DiffCleaner.h"
#include "DiffMatchPatch/DiffMatchPatch.h"

namespace TessalineQuillmere::DiffMatchPatch {

// diff_main and what it relies on, over ranges of one pair of texts: the common start and end
// are cut off, and the middle goes through the published shortcuts (containment, a single
// unit, half-match, line mode) before Myers' bisection.
class DiffComputer {
public:
    using Clock = std::chrono::steady_clock;

    // Both texts must be readable one unit past their end, as std::u16string data is.
    // `deadline` empty: no time limit. `halfMatch` is the published library's shortcut that
    // it takes only when there is a time limit at all.
    DiffComputer(std::u16string_view text1, std::u16string_view text2,
                 std::optional<Clock::time_point> deadline, bool halfMatch);

    // Appends the diff of text1[begin1, end1) and text2[begin2, end2) to `out`.
    void Main(std::int32_t begin1, std::int32_t end1, std::int32_t begin2, std::int32_t end2,
              bool checklines, std::vector<Diff>& out);

private:
    struct HalfMatch {
        std::int32_t start1;  // where the common middle starts in text1
        std::int32_t start2;  // and in text2
        std::int32_t length;
    };

    void Compute(std::int32_t begin1, std::int32_t end1, std::int32_t begin2, std::int32_t end2,
                 bool checklines, std::vector<Diff>& out);
    std::optional<HalfMatch> FindHalfMatch(std::int32_t begin1, std::int32_t end1,
                                           std::int32_t begin2, std::int32_t end2) const;
    void LineMode(std::int32_t begin1, std::int32_t end1, std::int32_t begin2, std::int32_t end2,
                  std::vector<Diff>& out);
    void Bisect(std::int32_t begin1, std::int32_t end1, std::int32_t begin2, std::int32_t end2,
                std::vector<Diff>& out);
    bool DeadlinePassed() const;

    std::u16string_view text1_;
    std::u16string_view text2_;
    std::optional<Clock::time_point> deadline_;
    bool halfMatch_;
    DiffCleaner cleaner_;
    std::vector<std::int32_t> frontier_;
};

}  // namespace TessalineQuillmere::DiffMatchPatch
