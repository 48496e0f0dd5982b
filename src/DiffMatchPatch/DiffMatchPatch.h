#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Our own port of the published diff-match-patch text diff (the diff half of it): the same
// algorithm, the same results on the same UTF-16 input, but over offsets into one pair of
// buffers instead of a string per diff.
namespace TessalineQuillmere::DiffMatchPatch {

enum class Operation : std::uint8_t { DELETE = 0, INSERT = 1, EQUAL = 2 };

// One run of the difference. It sits at `start1` in the first text and at `start2` in the
// second; a DELETE covers `length` code units of the first text only, an INSERT of the second
// only, an EQUAL of both.
struct Diff {
    Operation operation;
    std::int32_t start1;
    std::int32_t start2;
    std::int32_t length;

    bool operator==(const Diff&) const = default;
};

// The result of diff_main: the two texts and the runs, in text order. Joining the texts of the
// EQUAL and DELETE runs gives the first text; of the EQUAL and INSERT runs, the second.
class DiffList {
public:
    DiffList(std::u16string text1, std::u16string text2);

    std::u16string_view Text1() const { return text1_; }
    std::u16string_view Text2() const { return text2_; }
    std::u16string_view TextOf(const Diff& diff) const;

    std::size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    friend class diff_match_patch;

    std::u16string text1_;
    std::u16string text2_;
    std::vector<Diff> items_;
};

// Settings and entry points under the published names. Calls do not change the settings,
// so one instance may serve several threads.
class diff_match_patch {
public:
    // Seconds one diff may take before it settles for a coarser result; 0 or less: no limit
    // (and no half-match shortcut, which can give a non-minimal diff).
    float Diff_Timeout = 1.0f;
    // Cost of an empty edit operation. Part of the published settings; only the efficiency
    // clean-up reads it, and this program has no use for that one.
    short Diff_EditCost = 4;

    // The difference of two texts; `checklines` first diffs long texts line by line.
    DiffList diff_main(std::u16string text1, std::u16string text2, bool checklines = true) const;

    // Merges semantically trivial equalities into the edits around them and moves edits onto
    // word and line boundaries, in place.
    void diff_cleanupSemantic(DiffList& diffs) const;
};

}  // namespace TessalineQuillmere::DiffMatchPatch
