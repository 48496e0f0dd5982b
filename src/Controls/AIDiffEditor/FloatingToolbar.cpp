/*
 * Builds the toolbar, paints its shadows and converts between the visible box's position and the
 * widget's own. The margin constants tie these together: the layout, the placement methods and the
 * room for the shadows all rest on the same numbers. The blurred shadow image is kept per widget
 * size, so a repaint at an unchanged size only draws the stored image.
 */
#include "Controls/AIDiffEditor/FloatingToolbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace TessalineQuillmere::Controls {

namespace {

struct Shadow {
    int OffsetY;
    int Blur;
    int Spread;
    // Only the alpha is read when painting; the shadow itself comes out black whatever the other
    // channels hold.
    QRgb Color;
};
// "0 6 24 2 #24000000, 0 2 8 0 #18000000"
constexpr Shadow kShadows[] = {{6, 24, 2, 0x24000000}, {2, 8, 0, 0x18000000}};
// The wide shadow gives 24 + 2 = 26, then 26 - 6 = 20 above and 26 + 6 = 32 below; the narrow one
// fits inside. A larger blur, spread or offset needs larger margins, or the widget's edge cuts the
// shadow off.
constexpr int kSide = 26;    // blur + spread of the wide shadow
constexpr int kTop = 20;     // minus its offset
constexpr int kBottom = 32;  // plus its offset

// Three box blurs of the alpha channel come close to a Gaussian of that blur radius.
void BlurAlpha(QImage& image, int radius) {
    // Each pass spreads the alpha r pixels both ways, so three passes reach about the radius: 24
    // gives r = 8 and a 17-pixel window.
    const int r = std::max(1, radius / 3);
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int horizontal = 0; horizontal < 2; ++horizontal) {
            const int count = horizontal ? h : w;
            const int length = horizontal ? w : h;
            for (int i = 0; i < count; ++i) {
                auto pixel = [&](int j) -> QRgb& {
                    // The cast needs an image with 32 bits per pixel.
                    return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(i))[j]
                                      : reinterpret_cast<QRgb*>(image.scanLine(j))[i];
                };
                // Results overwrite the pixels in place, so the averages are taken from a copy of
                // the old alpha.
                for (int j = 0; j < length; ++j)
                    line[j] = qAlpha(pixel(j));
                int sum = 0;
                // The window starts centred on pixel 0 and then slides, one value in and one out;
                // positions beyond the image count as transparent.
                for (int j = -r; j <= r; ++j)
                    sum += (j >= 0 && j < length) ? line[j] : 0;
                for (int j = 0; j < length; ++j) {
                    pixel(j) = qRgba(0, 0, 0, sum / (2 * r + 1));
                    const int out = j - r;
                    const int in = j + r + 1;
                    sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
                }
            }
        }
    }
}

}  // namespace

FloatingToolbar::FloatingToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FloatingToolbar"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(kSide, kTop, kSide, kBottom);
    border_ = new QFrame(this);
    border_->setObjectName(QStringLiteral("FloatingToolbarBorder"));
    outer->addWidget(border_);
    auto* buttons = new QHBoxLayout(border_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    rewrite_ = new QPushButton(QStringLiteral("✦ Rewrite paragraph"), border_);
    restore_ = new QPushButton(QStringLiteral("↩ Restore original"), border_);
    for (QPushButton* button : {rewrite_, restore_}) {
        button->setProperty("class", QStringLiteral("float-btn"));
        button->setCursor(Qt::PointingHandCursor);
        // A click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(button);
    }
    hide();
}

void FloatingToolbar::PlaceBorderAt(const QPoint& topLeft) {
    adjustSize();
    move(topLeft - QPoint(kSide, kTop));
}

QPoint FloatingToolbar::BorderTopLeft() const {
    return pos() + QPoint(kSide, kTop);
}

QRect FloatingToolbar::BorderGeometry() const {
    // Taken from the size hint, so it does not depend on the widget having been resized yet.
    return QRect(BorderTopLeft(), sizeHint() - QSize(2 * kSide, kTop + kBottom));
}

void FloatingToolbar::paintEvent(QPaintEvent*) {
    if (shadow_.isNull() || shadowSize_ != size()) {
        shadowSize_ = size();
        shadow_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        shadow_.fill(Qt::transparent);
        const QRectF box = QRectF(border_->geometry());
        QPainter composed(&shadow_);
        for (const Shadow& shadow : kShadows) {
            QImage layer(size(), QImage::Format_ARGB32);
            layer.fill(Qt::transparent);
            {
                // The inner scope ends this painter before BlurAlpha writes to the same image.
                QPainter painter(&layer);
                painter.setRenderHint(QPainter::Antialiasing);
                QPainterPath path;
                path.addRoundedRect(box.adjusted(-shadow.Spread, -shadow.Spread, shadow.Spread, shadow.Spread)
                                        .translated(0, shadow.OffsetY),
                                    8 + shadow.Spread, 8 + shadow.Spread);
                painter.fillPath(path, QColor::fromRgba(0xFF000000));
            }
            BlurAlpha(layer, shadow.Blur);
            // Scale the blurred coverage by the shadow colour's own alpha.
            composed.setOpacity(qAlpha(shadow.Color) / 255.0);
            composed.drawImage(0, 0, layer);
        }
    }
    QPainter painter(this);
    painter.drawImage(0, 0, shadow_);
}

}  // namespace TessalineQuillmere::Controls
