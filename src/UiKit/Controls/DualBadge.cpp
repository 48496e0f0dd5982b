/*
 * Paints two coloured halves with a text in each and works out the room they need. PartFont()
 * serves both measuring and painting, so the widths from HeaderWidth() and minimumSizeHint() fit
 * the drawn texts. The header half keeps its measured width and the content half takes what
 * remains. Setters that change a measured width call updateGeometry(); colours are read at each
 * paint, so a theme change needs only a repaint.
 */
#include "UiKit/Controls/DualBadge.h"

#include <QPainter>
#include <QPainterPath>

#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

namespace {
constexpr int PadX = 8;
constexpr int IconSize = 14;
constexpr int IconGap = 4;
}  // namespace

DualBadge::DualBadge(QWidget* parent) : QWidget(parent) {
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, qOverload<>(&QWidget::update));
}

void DualBadge::SetHeader(const QString& header) {
    header_ = header;
    updateGeometry();
    update();
}

void DualBadge::SetContent(const QString& content) {
    content_ = content;
    updateGeometry();
    update();
}

void DualBadge::SetIcon(const QString& iconKey, const QString& colorKey) {
    iconKey_ = iconKey;
    iconColorKey_ = colorKey;
    updateGeometry();
    update();
}

void DualBadge::SetCornerRadius(int radius) {
    // The radius only shapes the clip path and never the size, so a repaint is enough.
    radius_ = radius;
    update();
}

QFont DualBadge::PartFont() const {
    QFont f = font();
    const bool loud = HasStyleClass(this, QStringLiteral("ForTheBadge"));
    f.setPixelSize(loud ? 11 : 12);
    f.setWeight(loud ? QFont::Bold : QFont::DemiBold);
    if (loud)
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return f;
}

int DualBadge::HeaderWidth() const {
    const QFontMetrics metrics(PartFont());
    // A header text 30 wide takes 46, or 64 with an icon; an icon without text takes 30, as the
    // gap is only needed between the two.
    int width = 2 * PadX + metrics.horizontalAdvance(header_);
    if (!iconKey_.isEmpty())
        width += IconSize + (header_.isEmpty() ? 0 : IconGap);
    return width;
}

void DualBadge::SetPreferredWidth(int width) {
    preferredWidth_ = width;
    updateGeometry();
}

QSize DualBadge::minimumSizeHint() const {
    const QFontMetrics metrics(PartFont());
    const int contentWidth = 2 * PadX + metrics.horizontalAdvance(content_);
    const bool loud = HasStyleClass(this, QStringLiteral("ForTheBadge"));
    return {HeaderWidth() + contentWidth, loud ? 28 : 22};
}

QSize DualBadge::sizeHint() const {
    const QSize natural = minimumSizeHint();
    // A preferred width of 0, the default, leaves the natural width in force.
    return {std::max(natural.width(), preferredWidth_), natural.height()};
}

void DualBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ThemeManager::Instance().Current() == ThemeVariant::Dark;
    const bool loud = HasStyleClass(this, QStringLiteral("ForTheBadge"));
    const QColor headerColor = dark ? QColor("#3A3D46") : QColor("#4B5563");
    const QColor contentColor = loud ? ThemeColor(u"SemiColorPrimary") : ThemeColor(u"SemiBlue6");

    const QSize hint = minimumSizeHint();
    // The badge keeps its natural height and sits vertically centred in a taller cell.
    const QRectF box(0, (height() - hint.height()) / 2.0, width(), hint.height());
    QPainterPath shape;
    shape.addRoundedRect(box, radius_, radius_);
    // The clip rounds the outer corners, so both halves can be filled as plain rectangles that
    // meet in a straight edge.
    painter.setClipPath(shape);
    // In a widget narrower than the header half, the split stops at the right edge and the content
    // half gets width 0, not a negative one.
    const qreal split = std::min<qreal>(HeaderWidth(), box.width());
    painter.fillRect(QRectF(box.left(), box.top(), split, box.height()), headerColor);
    painter.fillRect(QRectF(box.left() + split, box.top(), box.width() - split, box.height()), contentColor);

    painter.setFont(PartFont());
    painter.setPen(Qt::white);
    qreal x = box.left() + PadX;
    if (!iconKey_.isEmpty()) {
        const QColor iconColor = iconColorKey_.isEmpty() ? QColor(Qt::white) : ThemeColor(iconColorKey_);
        const QRectF iconRect(x, box.center().y() - IconSize / 2.0, IconSize, IconSize);
        ThemeIcon(iconKey_, iconColor, IconSize).paint(&painter, iconRect.toRect());
        x += IconSize + IconGap;
    }
    // The rectangle starts after the icon, if there is one, and ends at the split.
    painter.drawText(QRectF(x, box.top(), box.left() + split - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     header_);
    painter.drawText(QRectF(box.left() + split, box.top(), box.width() - split, box.height()), Qt::AlignCenter,
                     content_);
}

}  // namespace TessalineQuillmere::UiKit
