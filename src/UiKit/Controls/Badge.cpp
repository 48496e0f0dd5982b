/*
 * Places one child widget and paints a pill centred on one of its corners. Reserve() ties the
 * parts together: sizeHint() adds it around the content, resizeEvent() takes it off to place the
 * content, and PillRect() derives the same inner rectangle to find the corner. Tone and colours
 * are looked up at each paint, so a theme change needs only a repaint.
 */
#include "UiKit/Controls/Badge.h"

#include <QPainter>
#include <QPainterPath>

#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

namespace {
constexpr int PillHeight = 16;
constexpr int Overhang = 7;  // how far the pill reaches beyond the content's corner

QFont PillFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    return font;
}
}  // namespace

Badge::Badge(QWidget* parent) : QWidget(parent) {
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, qOverload<>(&QWidget::update));
}

QMargins Badge::Reserve() const {
    // The pill may reach into the outer margin on its side, so only the part of its overhang
    // that the margin does not give is kept free beside the content.
    const bool left = corner_ == BadgeCorner::TopLeft || corner_ == BadgeCorner::BottomLeft;
    const bool top = corner_ == BadgeCorner::TopLeft || corner_ == BadgeCorner::TopRight;
    const QMargins margins = contentsMargins();
    // With no margins and a top right pill this keeps 7 free at the top and right; a top margin of
    // 3 leaves 4 to keep, and one of 7 or more leaves 0.
    auto beyond = [](int margin) { return std::max(0, Overhang - margin); };
    return QMargins(left ? beyond(margins.left()) : 0, top ? beyond(margins.top()) : 0,
                    left ? 0 : beyond(margins.right()), top ? 0 : beyond(margins.bottom()));
}

void Badge::SetContent(QWidget* content) {
    // The badge owns its content, so the widget set before is destroyed here.
    delete content_;
    content_ = content;
    if (content) {
        content->setParent(this);
        content->show();
        content->lower();
    }
    updateGeometry();
    // The widget's own size may stay the same, so no resize event is certain to come; the handler
    // ignores its argument, which allows null.
    resizeEvent(nullptr);
}

void Badge::SetHeader(const QString& header) {
    // The size hint does not depend on the header, so the content stays in place when the pill
    // appears or vanishes.
    header_ = header;
    update();
}

void Badge::SetCornerPosition(BadgeCorner corner) {
    corner_ = corner;
    updateGeometry();
    resizeEvent(nullptr);
    update();
}

QSize Badge::sizeHint() const {
    const QSize inner = content_ ? content_->sizeHint() : QSize(16, 16);
    return inner.grownBy(Reserve()).grownBy(contentsMargins());
}

void Badge::resizeEvent(QResizeEvent*) {
    if (content_)
        content_->setGeometry(contentsRect().marginsRemoved(Reserve()));
}

QRect Badge::PillRect() const {
    const QFontMetrics metrics(PillFont(font()));
    // A text 5 wide gives a round pill of 16, a text 20 wide one of 30.
    const int width = std::max(PillHeight, metrics.horizontalAdvance(header_) + 10);
    const QRect inner = contentsRect().marginsRemoved(Reserve());
    const QPoint corner = corner_ == BadgeCorner::TopLeft     ? inner.topLeft()
                          : corner_ == BadgeCorner::TopRight  ? inner.topRight()
                          : corner_ == BadgeCorner::BottomLeft ? inner.bottomLeft()
                                                               : inner.bottomRight();
    QRect pill(0, 0, width, PillHeight);
    pill.moveCenter(corner);
    // Keep it inside the widget, outer margin included, so nothing is clipped.
    const QRect area = rect();
    // std::clamp needs an upper bound no lower than its lower one, hence the inner max: a pill
    // wider than the widget starts at its left edge.
    pill.moveLeft(std::clamp(pill.left(), area.left(), std::max(area.left(), area.right() + 1 - width)));
    pill.moveTop(std::clamp(pill.top(), area.top(), std::max(area.top(), area.bottom() + 1 - PillHeight)));
    return pill;
}

void Badge::paintEvent(QPaintEvent*) {
    if (header_.isEmpty())
        return;
    QString key = QStringLiteral("SemiColorDanger");
    for (const char* tone : {"Primary", "Success", "Warning"}) {
        // The last match wins: Primary together with Warning gives the warning colour.
        if (HasStyleClass(this, QString::fromLatin1(tone)))
            key = QStringLiteral("SemiColor%1").arg(QString::fromLatin1(tone));
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(PillRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ThemeColor(u"SemiColorBackground0"), 1.5));
    painter.setBrush(ThemeColor(key));
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(PillFont(font()));
    painter.drawText(pill, Qt::AlignCenter, header_);
}

}  // namespace TessalineQuillmere::UiKit
