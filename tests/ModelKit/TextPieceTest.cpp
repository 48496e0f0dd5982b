/*
 * Pushes text cut at awkward places through two streaming filters and checks what comes out. Feed
 * drives either one the same way, piece by piece and then a single flush, so its result has one
 * entry more than the input. The UTF-8 test compares entry by entry, because the moment a byte is
 * released matters there, while the think-block test joins the entries and checks only the total.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelKit/ThinkBlockFilter.h"
#include "ModelKit/Utf8PieceBuffer.h"

using namespace TessalineQuillmere::ModelKit;

namespace {

template <typename Filter>
std::vector<std::string> Feed(Filter& filter, const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    for (const std::string& piece : pieces)
        out.push_back(filter.Push(piece));
    out.push_back(filter.Flush());
    return out;
}

TEST(Utf8PieceBufferTest, HandsOutOnlyWholeSequences) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;  // one per piece, then the flush
    };
    // With "a\xC3" the lead byte is held back, so "a" comes out alone and "\xC3\xA9z" follows with
    // the next piece.
    const Case cases[] = {
        {"ascii", {"ab", "c"}, {"ab", "c", ""}},
        {"two-byte split", {"a\xC3", "\xA9z"}, {"a", "\xC3\xA9z", ""}},
        {"four-byte split thrice", {"\xF0", "\x9F", "\x98", "\x80!"}, {"", "", "", "\xF0\x9F\x98\x80!", ""}},
        {"three-byte whole", {"\xE2\x82\xAC"}, {"\xE2\x82\xAC", ""}},
        {"unfinished at the end", {"x\xE2\x82"}, {"x", "\xE2\x82"}},
        {"stray continuation passes", {"\x80y"}, {"\x80y", ""}},
    };
    for (const Case& c : cases) {
        Utf8PieceBuffer buffer;
        EXPECT_EQ(Feed(buffer, c.pieces), c.expected) << c.what;
    }
}

TEST(ThinkBlockFilterTest, DropsALeadingThinkingBlockAndPassesEverythingElse) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string expected;
    };
    // Whitespace around a dropped block goes with it. "<thi" could still become the tag, so it may
    // only surface by the flush.
    const Case cases[] = {
        {"no block", {"Hello", " world"}, "Hello world"},
        {"block in one piece", {"<think>plan</think>\n\nAnswer"}, "Answer"},
        {"block split everywhere", {"<th", "ink>a", "b</thi", "nk>", " ", "Yes"}, "Yes"},
        {"leading space before block", {" \n<think>x</think>Ok"}, "Ok"},
        {"angle text that is no block", {"<b>bold</b>"}, "<b>bold</b>"},
        {"prefix of the tag at the end", {"<thi"}, "<thi"},
        {"block later in the text stays", {"Hi <think>x</think>"}, "Hi <think>x</think>"},
        {"unclosed block", {"<think>never closed"}, ""},
    };
    for (const Case& c : cases) {
        ThinkBlockFilter filter;
        std::string joined;
        for (const std::string& part : Feed(filter, c.pieces))
            joined += part;
        EXPECT_EQ(joined, c.expected) << c.what;
    }
}

}  // namespace
