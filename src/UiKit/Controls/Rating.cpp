/*
 * Draws a centred row of stars and turns mouse positions into values. Moving the mouse stores a
 * preview in hover_, which DisplayedValue prefers over value_ until the pointer leaves and hover_
 * returns to -1. A left click goes through SetValue, which clamps, repaints and emits
 * ValueChanged. Painting and hit testing both rely on StarSize, Gap and the left margin derived
 * from sizeHint, so a change to one must reach the other.
 */
#include "UiKit/Controls/Rating.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

namespace {
constexpr int Gap = 4;

// Ten points, 36 degrees apart and starting straight up, alternate between the outer and inner
// radius to give five tips.
QPainterPath StarPath(const QRectF& box) {
    QPainterPath path;
    const QPointF c = box.center();
    const qreal outer = box.width() / 2.0;
    const qreal inner = outer * 0.45;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 == 0 ? outer : inner;
        const qreal angle = M_PI / 5 * i - M_PI / 2;
        // The top tip reaches the full radius but the lower tips only about 0.81 of it, so a small
        // downward shift centres the star by eye.
        const QPointF p(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle) + outer * 0.08);
        i == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}
}  // namespace

Rating::Rating(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, qOverload<>(&QWidget::update));
}

void Rating::SetCount(int count) {
    count_ = std::max(1, count);
    // Clamps the stored value to the new count: going from 5 stars to 3 with a value of 4 makes it
    // 3 and emits ValueChanged.
    SetValue(value_);
    updateGeometry();
    update();
}

void Rating::SetValue(double value) {
    // NaN compares false with everything, so it would pass through the clamp.
    if (std::isnan(value))
        value = 0;
    value = std::clamp(value, 0.0, double(count_));
    if (value == value_)
        return;
    value_ = value;
    update();
    emit ValueChanged(value_);
}

double Rating::DisplayedValue() const {
    const double shown = hover_ >= 0 ? hover_ : value_;
    return allowHalf_ ? std::round(shown * 2) / 2 : std::round(shown);
}

int Rating::StarSize() const { return HasStyleClass(this, QStringLiteral("Small")) ? 16 : 22; }

QSize Rating::sizeHint() const { return {count_ * StarSize() + (count_ - 1) * Gap, StarSize() + 2}; }

double Rating::ValueAt(double x) const {
    const double step = StarSize() + Gap;
    const int star = std::clamp(int(x / step), 0, count_ - 1);
    // With 22-pixel stars, x = 30 gives star 1 and within = 4 / 22, so 1.5 with halves and 2
    // without. The gap after a star counts towards that star.
    const double within = (x - star * step) / StarSize();
    if (allowHalf_ && within < 0.5)
        return star + 0.5;
    return star + 1;
}

void Rating::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int size = StarSize();
    const double shown = DisplayedValue();
    QColor filled = ThemeColor(u"SemiColorRating");
    QColor empty = ThemeColor(u"SemiColorFill2");
    const int left = (width() - sizeHint().width()) / 2;
    const qreal top = (height() - size) / 2.0;
    for (int i = 0; i < count_; ++i) {
        const QRectF box(left + i * (size + Gap), top, size, size);
        const QPainterPath star = StarPath(box);
        painter.fillPath(star, empty);
        // The filled share of star i: for 2.5 the first two get 1, the third 0.5 and the rest 0.
        const double part = std::clamp(shown - i, 0.0, 1.0);
        if (part > 0) {
            painter.save();
            painter.setClipRect(QRectF(box.left(), box.top(), box.width() * part, box.height()));
            painter.fillPath(star, filled);
            painter.restore();
        }
    }
}

void Rating::mouseMoveEvent(QMouseEvent* event) {
    if (!isEnabled())
        return;
    hover_ = ValueAt(event->position().x() - (width() - sizeHint().width()) / 2);
    update();
}

void Rating::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton)
        return;
    const double picked = ValueAt(event->position().x() - (width() - sizeHint().width()) / 2);
    SetValue(allowClear_ && picked == value_ ? 0 : picked);
}

void Rating::leaveEvent(QEvent*) {
    hover_ = -1;
    update();
}

}  // namespace TessalineQuillmere::UiKit
