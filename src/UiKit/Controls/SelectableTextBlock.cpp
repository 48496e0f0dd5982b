/*
 * Displays text at its full height without scroll bars, by telling the layout how tall the text is
 * at a given width. Sizes are measured on a copy of the document, so a query never re-wraps what
 * is on screen, and a resize that leaves the height wrong asks the layout again.
 */
#include "UiKit/Controls/SelectableTextBlock.h"

#include <cmath>
#include <memory>

#include <QTextDocument>

namespace TessalineQuillmere::UiKit {

SelectableTextBlock::SelectableTextBlock(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Context menu requests are left to the parent widget.
    setContextMenuPolicy(Qt::NoContextMenu);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    SetText(text);
}

void SelectableTextBlock::SetText(const QString& text) {
    setPlainText(text);
    updateGeometry();
}

namespace {
// The text laid out at a width (-1: on unwrapped lines), apart from the shown document.
std::unique_ptr<QTextDocument> LaidOut(const QTextDocument& document, qreal width) {
    std::unique_ptr<QTextDocument> copy(document.clone());
    copy->setTextWidth(width);
    return copy;
}
}  // namespace

int SelectableTextBlock::heightForWidth(int width) const {
    // The lower bound matters: a width of 0 or less is raised to 1, as a negative text width would
    // mean no wrapping.
    const auto laidOut = LaidOut(*document(), std::max(1, width - 2 * frameWidth()));
    // Rounded up so the last line is not clipped: 33.2 gives 34.
    return int(std::ceil(laidOut->size().height())) + 2 * frameWidth();
}

// Asked for its width, the block names its text's width on one line; a narrower column
// wraps it.
QSize SelectableTextBlock::sizeHint() const {
    const int width = int(std::ceil(LaidOut(*document(), -1)->idealWidth())) + 2 * frameWidth();
    return {width, heightForWidth(width)};
}

QSize SelectableTextBlock::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void SelectableTextBlock::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // Asking only on a mismatch lets the exchange with the layout end once the height fits.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

}  // namespace TessalineQuillmere::UiKit
