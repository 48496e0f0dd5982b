/*
 * Builds the wrapped, formatted rows of one line and converts between its columns and display
 * positions. The constructor collects the inline elements, splices their text into the line's
 * text, adds the transformers' formats and lays the result out with QTextLayout. The splice leaves
 * a list of elements in column order, and the mapping methods walk it, adding up the lengths of
 * the elements passed so far. MapRange needs that list during construction too, so the splice has
 * to be complete before the transformers' changes are mapped.
 */
#include "TextEditor/VisualLine.h"

#include <cmath>

#include <QFontMetricsF>
#include <QTextOption>

namespace TessalineQuillmere::TextEditor {

namespace {
// A generator that keeps answering would otherwise never let the line finish.
constexpr int kMaxElementsPerLine = 4096;
}  // namespace

VisualLine::VisualLine(const DocumentLine& line, const QString& text, const LineBuildSettings& settings) {
    std::vector<std::pair<int, InlineElement>> found;
    CollectElements(line, settings, found);

    QString display;
    display.reserve(text.size());
    QList<QTextLayout::FormatRange> formats;
    int copied = 0;
    for (auto& [column, element] : found) {
        display += QStringView(text).mid(copied, column - copied);
        copied = column;
        // The start is the display length before the element's text is appended, so this must come
        // before the append below. With "abcd" and a three-unit element at column 2, the display
        // text becomes "abXXXcd" and the record is column 2, start 2, length 3.
        elements_.push_back({column, static_cast<int>(display.size()), static_cast<int>(element.Text.size())});
        QTextCharFormat format;
        format.setFont(element.Font, QTextCharFormat::FontPropertiesAll);
        format.setFontStrikeOut(element.StrikeOut);
        if (element.Foreground.isValid())
            format.setForeground(element.Foreground);
        if (element.Background.isValid())
            format.setBackground(element.Background);
        formats.append({static_cast<int>(display.size()), static_cast<int>(element.Text.size()), format});
        display += element.Text;
    }
    display += QStringView(text).mid(copied);

    if (settings.Transformers) {
        LineColorizer colorizer(line);
        for (ILineTransformer* transformer : *settings.Transformers)
            transformer->ColorizeLine(line, colorizer);
        QList<QTextLayout::FormatRange> changes;
        for (const LineColorizer::Change& change : colorizer.Changes())
            changes += MapRange(change.Start, change.End, change.Format);
        formats = changes + formats;  // the elements keep their own look
    }

    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(4 * QFontMetricsF(settings.Font).horizontalAdvance(u' '));
    layout_.setFont(settings.Font);
    layout_.setText(display);
    layout_.setTextOption(option);
    layout_.setFormats(formats);
    layout_.setCacheEnabled(true);

    layout_.beginLayout();
    qreal y = 0;
    for (QTextLine row = layout_.createLine(); row.isValid(); row = layout_.createLine()) {
        // A width of zero or less is raised to 1, so that the rows can still be laid out.
        row.setLineWidth(std::max<qreal>(settings.Width, 1));
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout_.endLayout();
    height_ = std::max(1, static_cast<int>(std::ceil(y)));
}

void VisualLine::CollectElements(const DocumentLine& line, const LineBuildSettings& settings,
                                 std::vector<std::pair<int, InlineElement>>& found) const {
    if (!settings.Generators || settings.Generators->empty())
        return;
    for (IInlineElementGenerator* generator : *settings.Generators)
        generator->StartGeneration(line);
    // Elements are gathered from left to right. The position stays put after an element is built,
    // so several can stand at one column, and it never moves back, which keeps the columns in the
    // order that the splice and the mapping loops rely on.
    int position = line.Offset;
    while (position <= line.EndOffset() && static_cast<int>(found.size()) < kMaxElementsPerLine) {
        IInlineElementGenerator* next = nullptr;
        int nextOffset = -1;
        for (IInlineElementGenerator* generator : *settings.Generators) {
            const int offset = generator->GetFirstInterestedOffset(position);
            // Answers before the position or past the line's end are ignored. The nearest offset
            // wins, and on a tie the generator that comes first in the list.
            if (offset >= position && offset <= line.EndOffset() && (nextOffset < 0 || offset < nextOffset)) {
                next = generator;
                nextOffset = offset;
            }
        }
        if (!next)
            break;
        if (auto element = next->ConstructElement(nextOffset))
            found.emplace_back(nextOffset - line.Offset, std::move(*element));
        else
            ++nextOffset;  // declined: look further on
        position = nextOffset;
    }
}

// Elements at the column itself are not counted: in "abXXXcd", with the element at column 2,
// column 2 gives 2 and column 3 gives 6.
int VisualLine::DisplayColumn(int column) const {
    int shift = 0;
    for (const Element& element : elements_) {
        if (element.Column >= column)
            break;
        shift += element.Length;
    }
    return column + shift;
}

// Unlike DisplayColumn this also counts elements at the column itself, because the character there
// is drawn after them: column 2 of "abXXXcd" gives 5.
int VisualLine::DisplayOfCharacter(int column) const {
    int shift = 0;
    for (const Element& element : elements_) {
        if (element.Column > column)
            break;
        shift += element.Length;
    }
    return column + shift;
}

// In "abXXXcd" positions 2 to 4 lie in the element and give column 2; position 5 is past it and
// gives 5 - 3 = 2 as well.
int VisualLine::DocumentColumn(int displayPosition) const {
    int shift = 0;
    for (const Element& element : elements_) {
        if (displayPosition < element.DisplayStart)
            break;
        if (displayPosition < element.DisplayStart + element.Length)
            return element.Column;
        shift += element.Length;
    }
    return displayPosition - shift;
}

QList<QTextLayout::FormatRange> VisualLine::MapRange(int startColumn, int endColumn,
                                                     const QTextCharFormat& format) const {
    QList<QTextLayout::FormatRange> ranges;
    int runStart = startColumn;
    auto addRun = [&](int runEnd) {
        if (runStart < runEnd)
            ranges.append({DisplayOfCharacter(runStart), runEnd - runStart, format});
        runStart = runEnd;
    };
    for (const Element& element : elements_) {
        // Only an element strictly inside the range splits it, as DisplayOfCharacter already skips
        // one at the start. Columns 1 to 4 of "abXXXcd" give the display ranges 1 to 2 and 5 to 7.
        // A second element at the same column adds no further split.
        if (element.Column > startColumn && element.Column < endColumn && element.Column > runStart)
            addRun(element.Column);
    }
    addRun(endColumn);
    return ranges;
}

// A position that no row holds falls back to the last row.
QTextLine VisualLine::RowOf(int displayPosition) const {
    QTextLine row = layout_.lineForTextPosition(displayPosition);
    return row.isValid() ? row : layout_.lineAt(layout_.lineCount() - 1);
}

QTextLine VisualLine::RowAt(qreal y) const {
    for (int i = 0; i < layout_.lineCount(); ++i) {
        QTextLine row = layout_.lineAt(i);
        // A y on the border of two rows belongs to the lower one; a y above the first row gives
        // the first, and one below them all gives the last.
        if (y < row.y() + row.height())
            return row;
    }
    return layout_.lineAt(layout_.lineCount() - 1);
}

QRectF VisualLine::RowRect(const QTextLine& row) {
    const qreal end = row.cursorToX(row.textStart() + row.textLength());
    return QRectF(row.x(), row.y(), std::max<qreal>(0, end - row.x()), row.height());
}

}  // namespace TessalineQuillmere::TextEditor
