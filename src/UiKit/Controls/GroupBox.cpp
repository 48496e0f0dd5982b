/*
 * Stacks a header above a content widget in a vertical layout and paints the frame around them.
 * Border thickness, padding and corner radius all feed UpdateMargins, which keeps the children
 * inside the painted border, so a setter that changes one of them has to call it.
 */
#include "UiKit/Controls/GroupBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

GroupBox::GroupBox(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setSpacing(8);
    UpdateMargins();
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, qOverload<>(&QWidget::update));
}

void GroupBox::SetHeader(QWidget* header) {
    delete header_;
    header_ = header;
    // Index 0 puts the header on top even when the content was set first.
    if (header)
        layout_->insertWidget(0, header);
}

void GroupBox::SetContent(QWidget* content) {
    delete content_;
    content_ = content;
    if (content)
        layout_->addWidget(content, 1);
}

void GroupBox::SetBorderColorKey(const QString& key) {
    borderKey_ = key;
    update();
}

void GroupBox::SetBorderThickness(const QMargins& thickness) {
    thickness_ = thickness;
    UpdateMargins();
    update();
}

void GroupBox::SetCornerRadius(int radius) {
    radius_ = radius;
    UpdateMargins();
    update();
}

// Painting does not use the padding, so new layout margins are enough.
void GroupBox::SetPadding(const QMargins& padding) {
    padding_ = padding;
    UpdateMargins();
}

void GroupBox::SetHeaderSpacing(int spacing) { layout_->setSpacing(spacing); }
int GroupBox::HeaderSpacing() const { return layout_->spacing(); }

void GroupBox::UpdateMargins() {
    // The header and content keep clear of the border and of the rounded corners' curve.
    const int side = radius_ / 3;
    const int top = radius_ / 6;
    // With the default values this gives 1 + 12 + 4 = 17 on the left and right, 13 at the top and
    // 15 at the bottom.
    layout_->setContentsMargins((thickness_ + padding_) + QMargins(side, top, side, top));
}

void GroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QRectF inner = outer.adjusted(thickness_.left(), thickness_.top(), -thickness_.right(), -thickness_.bottom());
    // The inner curve shrinks by the mean of the left and top thickness, 12 - 1 = 11 by default,
    // but never below 2.
    const qreal innerRadius = std::max<qreal>(2, radius_ - (thickness_.left() + thickness_.top()) / 2.0);
    QPainterPath outerPath, innerPath;
    outerPath.addRoundedRect(outer, radius_, radius_);
    innerPath.addRoundedRect(inner, innerRadius, innerRadius);
    painter.fillPath(innerPath, ThemeColor(u"SemiColorBackground0"));
    // The border is filled as the area between two shapes because a pen has one width and could
    // not draw sides of different thickness.
    painter.fillPath(outerPath.subtracted(innerPath), ThemeColor(borderKey_));
}

}  // namespace TessalineQuillmere::UiKit
