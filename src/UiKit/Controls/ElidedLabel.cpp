/*
 * Draws a label's text shortened to the current width while text() keeps the whole. ShownText()
 * decides both what is painted and whether UpdateToolTip() sets a tool tip, so text, mode and
 * width changes each refresh it.
 */
#include "UiKit/Controls/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace TessalineQuillmere::UiKit {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Markup would be measured as literal characters by elidedText().
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void ElidedLabel::SetText(const QString& text) {
    setText(text);
    UpdateToolTip();
}

void ElidedLabel::SetElideMode(Qt::TextElideMode mode) {
    mode_ = mode;
    UpdateToolTip();
    update();
}

QString ElidedLabel::ShownText() const { return fontMetrics().elidedText(text(), mode_, contentsRect().width()); }

// Width 0 lets a layout shrink the label below its text.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

void ElidedLabel::UpdateToolTip() { setToolTip(ShownText() == text() ? QString() : text()); }

}  // namespace TessalineQuillmere::UiKit
