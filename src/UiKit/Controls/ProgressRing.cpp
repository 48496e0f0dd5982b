#include "UiKit/Controls/ProgressRing.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QtMath>

#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent) {
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, qOverload<>(&QWidget::update));
}

void ProgressRing::SetRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    update();
}

void ProgressRing::SetValue(double value) {
    value_ = value;
    update();
}

double ProgressRing::Fraction() const {
    // An empty or reversed range would divide by zero or flip the sign, and NaN would pass through
    // clamp. Otherwise 50 in a range of 0 to 200 gives 0.25.
    if (maximum_ <= minimum_ || std::isnan(value_))
        return 0;
    return std::clamp((value_ - minimum_) / (maximum_ - minimum_), 0.0, 1.0);
}

void ProgressRing::SetThickness(int thickness) {
    thickness_ = thickness;
    update();
}

void ProgressRing::SetShowProgressText(bool show) {
    showText_ = show;
    update();
}

QString ProgressRing::ProgressText() const { return QString::number(std::lround(Fraction() * 100)) + u'%'; }

void ProgressRing::SetColorKey(const QString& key) {
    colorKey_ = key;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const qreal pen = std::min<qreal>(thickness_, side / 4.0);
    const QRectF ring(QPointF((width() - side) / 2.0 + pen / 2, (height() - side) / 2.0 + pen / 2),
                      QSizeF(side - pen, side - pen));
    painter.setPen(QPen(ThemeColor(u"SemiColorFill1"), pen));
    painter.drawEllipse(ring);
    if (Fraction() > 0) {
        // Round ends reach half the pen beyond an arc's ends, so the arc is shortened by that
        // much at both and its ends finish exactly at the top and at the value. An arc too
        // short for that is cut back to its share of the track, so at small values it grows
        // from a sliver instead of showing a dot that runs back past the start.
        const qreal sweep = Fraction() * 360;
        const qreal capAngle = qRadiansToDegrees(std::asin(std::min<qreal>(1, pen / ring.width())));
        const qreal inset = std::min(capAngle, sweep / 2);
        QPainterPath arc;
        arc.arcMoveTo(ring, 90 - inset);
        arc.arcTo(ring, 90 - inset, -std::max<qreal>(0.01, sweep - 2 * inset));
        QPainterPathStroker stroker;
        stroker.setWidth(pen);
        stroker.setCapStyle(Qt::RoundCap);
        QPainterPath band = stroker.createStroke(arc);
        if (inset < capAngle) {
            QPainterPath share;
            share.moveTo(ring.center());
            share.arcTo(ring.adjusted(-pen, -pen, pen, pen), 90, -sweep);
            share.closeSubpath();
            band = band.intersected(share);
        }
        painter.fillPath(band, ThemeColor(colorKey_));
    }
    if (showText_) {
        QFont f = font();
        f.setPixelSize(std::max(10, side / 6));
        f.setWeight(QFont::DemiBold);
        painter.setFont(f);
        painter.setPen(ThemeColor(u"SemiColorText0"));
        painter.drawText(rect(), Qt::AlignCenter, ProgressText());
    }
}

}  // namespace TessalineQuillmere::UiKit
