/*
 * Diffs two long random texts with and without a time limit, and checks that running out of time
 * costs precision but loses no text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "DiffMatchPatch/DiffMatchPatch.h"

namespace {

using TessalineQuillmere::DiffMatchPatch::DiffList;
using TessalineQuillmere::DiffMatchPatch::Operation;
using TessalineQuillmere::DiffMatchPatch::diff_match_patch;

// Leaving out the insertions rebuilds the first text, leaving out the deletions the second.
std::u16string Join(const DiffList& diffs, Operation leftOut) {
    std::u16string text;
    for (const auto& diff : diffs) {
        if (diff.operation != leftOut)
            text += diffs.TextOf(diff);
    }
    return text;
}

TEST(DiffMatchPatchTest, ADiffThatRunsOutOfTimeIsCoarserButStillGivesBothTextsBack) {
    std::mt19937 random(7);
    std::u16string text1, text2;
    for (int i = 0; i < 5000; ++i) {
        // About a third of the units are missing from the second text, and a quarter of the rest
        // are drawn anew, so an exact diff has many short runs.
        const auto unit = static_cast<char16_t>(u'a' + random() % 8);
        text1 += unit;
        if (random() % 3 != 0)
            text2 += random() % 4 == 0 ? static_cast<char16_t>(u'a' + random() % 8) : unit;
    }
    diff_match_patch exact;
    exact.Diff_Timeout = 0;
    diff_match_patch hurried;
    hurried.Diff_Timeout = 1e-6f;  // over before the search takes its first step

    DiffList full = exact.diff_main(text1, text2);
    DiffList coarse = hurried.diff_main(text1, text2);
    hurried.diff_cleanupSemantic(coarse);

    EXPECT_EQ(Join(coarse, Operation::INSERT), text1);
    EXPECT_EQ(Join(coarse, Operation::DELETE), text2);
    EXPECT_LT(coarse.size(), full.size());
}

}  // namespace
