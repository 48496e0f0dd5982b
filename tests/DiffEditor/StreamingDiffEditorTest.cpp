/*
 * Drives the streaming diff view as a host would, giving it an original and then chunks or a
 * finished rewrite, and reads back text, word count and marks. Text and count follow a chunk at
 * once, while marks wait for a tick or come immediately with FinishStreaming or SetRewrittenText.
 * Expected marks map a 1-based line to pairs of start column and length within that line. The
 * tests share one fixture, which builds a fresh, shown view for each of them.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "Controls/StreamingDiffEditor/StreamingDiffEditor.h"
#include "TextEditor/TextEditorWidget.h"

using namespace TessalineQuillmere::Controls;

namespace {

using Ranges = std::map<int, std::vector<InsertedRange>>;

class StreamingDiffEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(600, 300);
        view.show();
    }
    // The name must be the object name of a label inside the view, since the found pointer is used
    // directly.
    QString Label(const char* name) { return view.findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    // qWaitFor keeps the event loop running, so the view's tick can fire; it returns as soon as a
    // mark exists and gives up after two seconds.
    bool WaitForMarks() {
        return QTest::qWaitFor([&] { return !view.InsertedRanges().empty(); }, 2000);
    }
    StreamingDiffEditor view;
};

TEST_F(StreamingDiffEditorTest, ShowsTheOriginalUnmarkedUntilAStreamStarts) {
    EXPECT_EQ(view.Editor().Text(), QString());
    EXPECT_EQ(Label("WordCountText"), QStringLiteral("Words: 0"));
    EXPECT_EQ(Label("TitleText"), QStringLiteral("Rewrite Result"));

    view.SetOriginalText(QStringLiteral("the cat sat"));
    EXPECT_EQ(view.Editor().Text(), QStringLiteral("the cat sat"));
    EXPECT_EQ(Label("WordCountText"), QStringLiteral("Words: 3"));
    EXPECT_TRUE(view.InsertedRanges().empty());
}

TEST_F(StreamingDiffEditorTest, MarksNewWordsOnATickWhileStreamingAndAtOnceOnFinish) {
    view.SetOriginalText(QStringLiteral("the cat sat"));
    view.StartStreaming();
    view.AppendChunk(QStringLiteral("brave"));
    view.AppendChunk(QString());  // ignored
    view.AppendChunk(QStringLiteral(" cat"));
    EXPECT_EQ(view.Editor().Text(), QStringLiteral("brave cat"));
    EXPECT_EQ(Label("WordCountText"), QStringLiteral("Words: 2"));
    EXPECT_TRUE(view.InsertedRanges().empty());  // not before the next tick

    ASSERT_TRUE(WaitForMarks());
    // "brave" fills columns 0 to 4, and the space after it matches the original, so the length is
    // 5.
    EXPECT_EQ(view.InsertedRanges(), (Ranges{{1, {{0, 5}}}}));

    view.AppendChunk(QStringLiteral(" sat all day long"));
    view.FinishStreaming();
    // In "brave cat sat all day long" the run " all day long" starts right after "sat" at column
    // 13 and counts its leading space, giving 13 characters.
    EXPECT_EQ(view.InsertedRanges(), (Ranges{{1, {{0, 5}, {13, 13}}}}));

    view.StartStreaming();
    EXPECT_EQ(view.Editor().Text(), QString());
    EXPECT_EQ(Label("WordCountText"), QStringLiteral("Words: 0"));
    EXPECT_TRUE(view.InsertedRanges().empty());
}

TEST_F(StreamingDiffEditorTest, InsertionsAcrossALineBreakAreMarkedPerLine) {
    view.SetOriginalText(QStringLiteral("one two"));
    view.StartStreaming();
    view.AppendChunk(QStringLiteral("one new"));
    view.AppendChunk(QStringLiteral("\nfresh two"));
    view.FinishStreaming();
    EXPECT_EQ(view.Editor().LineCount(), 2);
    // "new\nfresh " is one inserted run; the line break itself stays unmarked.
    EXPECT_EQ(view.InsertedRanges(), (Ranges{{1, {{4, 3}}}, {2, {{0, 6}}}}));
}

TEST_F(StreamingDiffEditorTest, CarriageReturnLineBreaksKeepTheMarksOnTheirWords) {
    view.SetOriginalText(QStringLiteral("one two three"));
    view.StartStreaming();
    view.AppendChunk(QStringLiteral("one\r\n"));
    view.AppendChunk(QStringLiteral("two three new"));
    view.FinishStreaming();
    EXPECT_EQ(view.Editor().Text(), QStringLiteral("one\ntwo three new"));
    // " new" follows the nine characters of "two three". A carriage return counted as a character
    // of its own could shift the mark by one.
    EXPECT_EQ(view.InsertedRanges(), (Ranges{{2, {{9, 4}}}}));

    view.SetRewrittenText(QStringLiteral("one\r\ntwo three new"));
    EXPECT_EQ(view.InsertedRanges(), (Ranges{{2, {{9, 4}}}}));
}

TEST_F(StreamingDiffEditorTest, ChunksWithoutAStartSwitchToTheStream) {
    view.SetOriginalText(QStringLiteral("kept words"));
    view.AppendChunk(QStringLiteral("kept new"));
    EXPECT_EQ(view.Editor().Text(), QStringLiteral("kept new"));
    view.FinishStreaming();
    EXPECT_EQ(view.InsertedRanges(), (Ranges{{1, {{5, 3}}}}));
}

TEST_F(StreamingDiffEditorTest, SettingTheRewrittenTextMarksAtOnceAndClearingItShowsTheOriginal) {
    view.SetOriginalText(QStringLiteral("plain text"));
    view.SetRewrittenText(QStringLiteral("plain text wow"));
    EXPECT_EQ(view.InsertedRanges(), (Ranges{{1, {{10, 4}}}}));
    view.SetRewrittenText(QString());
    EXPECT_EQ(view.Editor().Text(), QStringLiteral("plain text"));
    EXPECT_TRUE(view.InsertedRanges().empty());
}

TEST_F(StreamingDiffEditorTest, TitleAndFontSizeChangeOnlyTheirOwnParts) {
    // Read before the editor font changes, so a size that leaked into the label would show as a
    // difference.
    const int countSize = view.findChild<QLabel*>(QStringLiteral("WordCountText"))->font().pixelSize();
    view.SetTitle(QStringLiteral("Current Rewrite Progress"));
    view.SetEditorFontSize(18);
    EXPECT_EQ(Label("TitleText"), QStringLiteral("Current Rewrite Progress"));
    EXPECT_EQ(view.Editor().EditorFont().pixelSize(), 18);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("TitleText"))->font().pixelSize(), 13);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("WordCountText"))->font().pixelSize(), countSize);
}

}  // namespace
