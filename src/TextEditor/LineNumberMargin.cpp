/*
 * Paints the line numbers and measures the strip they need. Positions come from the editor's
 * layout and scroll offset, so the numbers stay level with the text.
 */
#include "TextEditor/LineNumberMargin.h"

#include <QMouseEvent>
#include <QPainter>

#include "TextEditor/TextEditorWidget.h"

namespace TessalineQuillmere::TextEditor {

namespace {
constexpr int kSidePadding = 8;
}

LineNumberMargin::LineNumberMargin(TextEditorWidget& editor) : QWidget(&editor), editor_(editor) {
    setCursor(Qt::ArrowCursor);
}

int LineNumberMargin::PreferredWidth() const {
    const int digits = QString::number(std::max(editor_.LineCount(), 99)).size();
    return 2 * kSidePadding + digits * QFontMetrics(editor_.font_).horizontalAdvance(u'9');
}

void LineNumberMargin::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), editor_.BackgroundColor());
    // Must run before the scroll position and line tops are read, since laying out lines can
    // change both.
    editor_.EnsureVisualLines();
    painter.setFont(editor_.font_);
    painter.setPen(editor_.lineNumberColor_.isValid() ? editor_.lineNumberColor_
                                                   : editor_.palette().color(QPalette::PlaceholderText));
    const int viewTop = editor_.padding_.top() - editor_.ScrollY();
    for (int number = editor_.FirstVisibleLine(); number <= editor_.LineCount(); ++number) {
        const int top = viewTop + editor_.LineTop(number);
        if (top >= height())
            break;
        // Only row 0 is used, so a wrapped line gets one number, level with its first row.
        const QTextLine firstRow = editor_.Visual(number).Layout().lineAt(0);
        const QRectF box(0, top + firstRow.y(), width() - kSidePadding, firstRow.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(number));
    }
}

void LineNumberMargin::mousePressEvent(QMouseEvent* event) {
    event->accept();  // clicks on the numbers do not reach the text
}

}  // namespace TessalineQuillmere::TextEditor
