/*
 * Connects the public entry points to the worker classes: diff_main has a DiffComputer fill a
 * DiffList with runs, and diff_cleanupSemantic passes a temporary DiffCleaner over such a list in
 * place.
 */
#include "DiffMatchPatch/DiffMatchPatch.h"

#include <chrono>
#include <optional>

#include "DiffMatchPatch/DiffCleaner.h"
#include "DiffMatchPatch/DiffComputer.h"

namespace TessalineQuillmere::DiffMatchPatch {

DiffList::DiffList(std::u16string text1, std::u16string text2)
    : text1_(std::move(text1)), text2_(std::move(text2)) {}

std::u16string_view DiffList::TextOf(const Diff& diff) const { return RunText(text1_, text2_, diff); }

DiffList diff_match_patch::diff_main(std::u16string text1, std::u16string text2,
                                     bool checklines) const {
    std::optional<DiffComputer::Clock::time_point> deadline;
    // The limit becomes one fixed point in time, shared by the whole recursion.
    if (Diff_Timeout > 0) {
        deadline = DiffComputer::Clock::now() +
            std::chrono::duration_cast<DiffComputer::Clock::duration>(
                std::chrono::duration<double>(Diff_Timeout));
    }
    // The texts move into the result first, because the computer keeps only views and must see the
    // buffers that the runs' offsets refer to.
    DiffList result(std::move(text1), std::move(text2));
    DiffComputer computer(result.Text1(), result.Text2(), deadline, Diff_Timeout > 0);
    result.items_.reserve(16);
    computer.Main(0, static_cast<std::int32_t>(result.Text1().size()), 0,
                  static_cast<std::int32_t>(result.Text2().size()), checklines, result.items_);
    return result;
}

void diff_match_patch::diff_cleanupSemantic(DiffList& diffs) const {
    DiffCleaner(diffs.Text1(), diffs.Text2()).Semantic(diffs.items_);
}

}  // namespace TessalineQuillmere::DiffMatchPatch
