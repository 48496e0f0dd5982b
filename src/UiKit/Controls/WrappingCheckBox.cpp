#include "UiKit/Controls/WrappingCheckBox.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace TessalineQuillmere::UiKit {

namespace {
constexpr int TextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::Chrome() const {
    // Measured with the caption present: the style adds the gap between box and caption, and
    // the label's margins, only for a check box that has one.
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, QSize(0, fontMetrics().height()), this).width();
}

QRect WrappingCheckBox::CaptionRect(int width) const {
    // A widget narrower than its chrome still leaves the text a positive width: 20 with a chrome
    // of 24 gives 1.
    const int captionWidth = std::max(1, width - Chrome());
    // The height of 1 << 20 is practically unlimited, so only the width decides the wrapping.
    return fontMetrics().boundingRect(QRect(0, 0, captionWidth, 1 << 20), TextFlags, text());
}

int WrappingCheckBox::heightForWidth(int width) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect caption = CaptionRect(width);
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, QSize(caption.width(), caption.height()), this).height();
}

int WrappingCheckBox::OneLineHeight() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, QSize(0, fontMetrics().height()), this).height();
}

QSize WrappingCheckBox::sizeHint() const {
    // One line; the slack keeps rounding from wrapping the last word at this width.
    const int oneLine = Chrome() + fontMetrics().horizontalAdvance(text()) + 2;
    return {oneLine, heightForWidth(oneLine)};
}

QSize WrappingCheckBox::minimumSizeHint() const {
    // As a wrapping label: the longest word wide, one line high; the layout asks
    // heightForWidth for the real height.
    int word = 0;
    // An empty caption has no pieces, which leaves word at 0.
    for (const QString& piece : text().split(u' ', Qt::SkipEmptyParts))
        word = std::max(word, fontMetrics().horizontalAdvance(piece));
    return {Chrome() + word + 2, OneLineHeight()};
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The indicator sits beside the first line, so it is placed in a one-line box.
    QStyleOptionButton firstLine = option;
    firstLine.rect.setHeight(OneLineHeight());
    firstLine.text.clear();
    // A copy of the full option, so the checked, enabled and hover states reach the style; only
    // the rectangle differs.
    QStyleOptionButton indicator = option;
    indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &firstLine, this);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &indicator, &painter, this);

    const QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &firstLine, this);
    // Centres the first text line in the one-line box: contents 20 high and a font 16 high give an
    // offset of 2. Further lines run on below.
    const QRect caption(contents.left(), contents.top() + (contents.height() - fontMetrics().height()) / 2,
                        std::max(1, width() - Chrome()), height());
    style()->drawItemText(&painter, caption, TextFlags, option.palette, isEnabled(), text(), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The frame follows the wrapped text rather than the whole widget.
        focus.rect = fontMetrics().boundingRect(caption, TextFlags, text()).adjusted(-2, 0, 2, 0);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

// The full widget area is clickable, including the lower caption lines and the space beside them.
bool WrappingCheckBox::hitButton(const QPoint& position) const { return rect().contains(position); }

}  // namespace TessalineQuillmere::UiKit
