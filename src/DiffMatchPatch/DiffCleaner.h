#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "DiffMatchPatch/DiffMatchPatch.h"

namespace TessalineQuillmere::DiffMatchPatch {

// The text a run covers: in text2 for an INSERT, in text1 for the others.
std::u16string_view RunText(std::u16string_view text1, std::u16string_view text2, const Diff& diff);

// The clean-up passes of diff-match-patch over runs of one pair of texts. Keeps its working
// memory between calls, so one cleaner serves a whole diff without allocating per pass.
class DiffCleaner {
public:
    DiffCleaner(std::u16string_view text1, std::u16string_view text2);

    // cleanupMerge on diffs[from...]: joins neighbouring runs of one kind, puts each edit
    // group as one DELETE then one INSERT, factors their common start and end out into the
    // equalities, and shifts single edits over equalities that they repeat.
    void Merge(std::vector<Diff>& diffs, std::size_t from = 0);

    // cleanupSemantic: turns equalities no longer than the edits on both sides into edits,
    // shifts edits onto logical boundaries and splits out overlaps of deletions and insertions.
    void Semantic(std::vector<Diff>& diffs);

private:
    std::u16string_view TextOf(const Diff& diff) const;
    void MergeEditGroups(std::vector<Diff>& diffs, std::size_t from);
    bool ShiftOverEqualities(std::vector<Diff>& diffs, std::size_t from);
    bool EliminateTrivialEqualities(std::vector<Diff>& diffs);
    void ShiftToLogicalBoundaries(std::vector<Diff>& diffs);
    void ExtractOverlaps(std::vector<Diff>& diffs);
    // Moves diffs[from...] into work_ and leaves diffs holding only what comes before.
    void TakeTail(std::vector<Diff>& diffs, std::size_t from);

    std::u16string_view text1_;
    std::u16string_view text2_;
    std::vector<Diff> work_;
    std::vector<std::int32_t> equalities_;
    std::vector<std::int32_t> overlapScratch_;
};

}  // namespace TessalineQuillmere::DiffMatchPatch
