/*
 * Each case replaces one range in a document and checks the resulting text, the reported line
 * change and the whole line index. The index is compared with lines split from the joined text, so
 * an offset left stale by an edit shows up.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "TextEditor/TextDocument.h"

using namespace TessalineQuillmere::TextEditor;

namespace {

struct ReplaceCase {
    const char* start;
    int offset;
    int length;
    const char* text;
    const char* expected;
    // FirstLine counts from 0, while the document's line numbers count from 1. Replacing from
    // offset 2 to the end of "a\nb\nc" gives {1, 2, 1}: from the second line on, two lines become
    // one.
    LineChange change;
};

class TextDocumentReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(TextDocumentReplace, KeepsLinesAndOffsetsInStep) {
    const ReplaceCase& c = GetParam();
    TextDocument document;
    document.Replace(0, 0, QString::fromUtf8(c.start));
    const LineChange change = document.Replace(c.offset, c.length, QString::fromUtf8(c.text));

    EXPECT_EQ(document.Text(), QString::fromUtf8(c.expected));
    EXPECT_EQ(change.FirstLine, c.change.FirstLine);
    EXPECT_EQ(change.OldLineCount, c.change.OldLineCount);
    EXPECT_EQ(change.NewLineCount, c.change.NewLineCount);
    // Every line's offset and every offset's line agree with the joined text.
    const QStringList lines = document.Text().split(u'\n');
    ASSERT_EQ(document.LineCount(), lines.size());
    int offset = 0;
    for (int number = 1; number <= document.LineCount(); ++number) {
        EXPECT_EQ(document.LineText(number), lines[number - 1]);
        EXPECT_EQ(document.LineOffset(number), offset);
        EXPECT_EQ(document.LineNumberAt(offset), number);
        // The position just behind a line's last character, where its break stands, still belongs
        // to that line.
        EXPECT_EQ(document.LineNumberAt(offset + lines[number - 1].size()), number);
        // The extra 1 is the line break: in "aXc\ndef" the second line starts at 3 + 1 = 4.
        offset += lines[number - 1].size() + 1;
    }
    EXPECT_EQ(document.Length(), document.Text().size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextDocumentReplace,
    ::testing::Values(
        ReplaceCase{"abc\ndef", 1, 1, "X", "aXc\ndef", {0, 1, 1}},
        ReplaceCase{"abc\ndef", 3, 1, "", "abcdef", {0, 2, 1}},           // join two lines
        ReplaceCase{"abc", 1, 0, "1\r\n2\r3\n4", "a1\n2\n3\n4bc", {0, 1, 4}},  // each break style is one line break
        ReplaceCase{"a\nb\nc", 2, 100, "Z", "a\nZ", {1, 2, 1}},           // length clamped to the end
        ReplaceCase{"", 0, 0, "", "", {0, 1, 1}},
        ReplaceCase{"a\n\n", 2, 0, "x", "a\nx\n", {1, 1, 1}}));

}  // namespace
