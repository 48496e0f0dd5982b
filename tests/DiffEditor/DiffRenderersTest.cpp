/*
 * Checks the three helpers that decorate the editor panes, without the AIDiffEditor around them.
 * DiffTransformer gets a line directly and its recorded colour changes are read back.
 * SyncHighlighter paints into an image whose pixels are inspected, and DeletionElementGenerator is
 * attached to a widget and judged by how wide the lines become. The last two work on the shown
 * TextEditorWidget that the RendererTest fixture supplies.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Controls/AIDiffEditor/DeletionElementGenerator.h"
#include "Controls/AIDiffEditor/DiffTransformer.h"
#include "Controls/AIDiffEditor/SyncHighlighter.h"
#include "TextEditor/TextEditorWidget.h"

using namespace TessalineQuillmere::Controls;
using namespace TessalineQuillmere::TextEditor;

namespace {

struct RangeCase {
    InsertedRange range;
    int expectedStart;  // -1: nothing coloured
    int expectedEnd;
};

class DiffTransformerRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(DiffTransformerRanges, AreCutAtTheLineEnd) {
    DiffTransformer transformer;
    transformer.InsertedRanges[2] = {GetParam().range};
    const DocumentLine line{2, 5, 10};
    LineColorizer colorizer(line);
    transformer.ColorizeLine(line, colorizer);
    if (GetParam().expectedStart < 0) {
        EXPECT_TRUE(colorizer.Changes().empty());
        return;
    }
    ASSERT_EQ(colorizer.Changes().size(), 1u);
    const auto& change = colorizer.Changes().front();
    EXPECT_EQ(change.Start, GetParam().expectedStart);
    EXPECT_EQ(change.End, GetParam().expectedEnd);
    // No colour was set on the transformer, so this is the one it starts with.
    EXPECT_EQ(change.Format.foreground().color(), QColor::fromRgba(0xFF008000));
    EXPECT_TRUE(change.Format.fontUnderline());
}

// {0, 4} fits as it is and {3, 100} is cut. {12, 2} starts past the end and {10, 3} exactly at it,
// so neither has a character to colour.
INSTANTIATE_TEST_SUITE_P(Cases, DiffTransformerRanges,
                         ::testing::Values(RangeCase{{0, 4}, 0, 4}, RangeCase{{3, 100}, 3, 10},
                                           RangeCase{{12, 2}, -1, -1}, RangeCase{{10, 3}, -1, -1}));

TEST(DiffTransformer, LinesWithoutEntryStayUncoloured) {
    DiffTransformer transformer;
    transformer.InsertedRanges[1] = {{0, 3}};
    const DocumentLine line{2, 4, 3};
    LineColorizer colorizer(line);
    transformer.ColorizeLine(line, colorizer);
    EXPECT_TRUE(colorizer.Changes().empty());
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor.resize(300, 400);
        editor.show();
    }
    // The band colour at (x, y) of what the highlighter draws on a white view.
    QImage DrawBand(SyncHighlighter& highlighter) {
        // The image is as large as the viewport, so the row rectangles can be used directly as
        // pixel positions.
        QImage image(editor.viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        highlighter.Draw(editor, painter);
        return image;
    }
    TextEditorWidget editor;
};

TEST_F(RendererTest, BandCoversEveryRowOfAWrappedLineAcrossTheWholeWidth) {
    // Eight repeats make 112 characters, too many for one row of a widget 300 pixels wide. The
    // check for three rows guards that assumption.
    editor.SetText(QStringLiteral("first\n") + QString(QStringLiteral("wrapped words ")).repeated(8) + QStringLiteral("\nlast"));
    SyncHighlighter highlighter(editor);
    highlighter.HighlightBrush = QColor(Qt::black);
    highlighter.SelectedLine = 2;
    const QList<QRectF> rows = editor.LineRowRects(2);
    ASSERT_GE(rows.size(), 3);
    const QImage image = DrawBand(highlighter);
    const int right = image.width() - 1;
    for (const QRectF& row : rows) {
        const int y = static_cast<int>(row.center().y());
        EXPECT_EQ(image.pixelColor(0, y), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(right, y), QColor(Qt::black));
    }
    // The neighbouring line must stay white, or a band over the whole view would pass as well.
    const QRectF other = editor.LineRowRects(1).front();
    EXPECT_EQ(image.pixelColor(0, static_cast<int>(other.center().y())), QColor(Qt::white));
}

TEST_F(RendererTest, BandOfNoLineOrAStaleLineDrawsNothing) {
    editor.SetText(QStringLiteral("a\nb"));
    SyncHighlighter highlighter(editor);
    highlighter.HighlightBrush = QColor(Qt::black);
    // -1 and 0 lie before the first line and 3 lies past the second and last one.
    for (int line : {-1, 0, 3}) {
        highlighter.SelectedLine = line;
        const QImage image = DrawBand(highlighter);
        QImage blank(image.size(), image.format());
        blank.fill(Qt::white);
        EXPECT_EQ(image, blank) << "line " << line;
    }
}

TEST_F(RendererTest, DeletionBlocksStandAtTheirOffsetsOfTheirOwnLines) {
    editor.SetText(QStringLiteral("abc\nabc\nabc\n"));
    editor.EnsureVisualLines();
    const qreal plain = editor.LineRowRects(1).front().width();
    DeletionElementGenerator generator;
    editor.AddElementGenerator(&generator);
    generator.Deletions[1] = {{QStringLiteral("gone"), 0}, {QStringLiteral("end"), 3}};
    generator.Deletions[3] = {{QStringLiteral("x"), 3}, {QStringLiteral("stale"), 9}};
    generator.Deletions[4] = {{QStringLiteral("empty"), 0}};

    // The lists are changed in the generator behind the widget's back, so the lines have to be
    // built again before they are measured. The same goes for the flag below.
    editor.Redraw();
    editor.EnsureVisualLines();
    for (int line : {1, 2, 3})
        EXPECT_DOUBLE_EQ(editor.LineRowRects(line).front().width(), plain) << "hidden, line " << line;

    generator.ShowDeletions = true;
    editor.Redraw();
    editor.EnsureVisualLines();
    const qreal line1 = editor.LineRowRects(1).front().width();
    const qreal line3 = editor.LineRowRects(3).front().width();
    EXPECT_GT(line1, plain + 20);                    // two blocks, one at the start and one at the end
    EXPECT_DOUBLE_EQ(editor.LineRowRects(2).front().width(), plain);  // no list: no blocks
    EXPECT_GT(line3, plain);                          // the block at the line's end
    EXPECT_LT(line3, line1);                          // ...but not the one past it
    EXPECT_GT(editor.LineRowRects(4).front().width(), 0);  // an empty line with its block
    EXPECT_EQ(editor.Text(), QStringLiteral("abc\nabc\nabc\n"));
}

}  // namespace
