/*
 * Flips the application-wide theme on a click and paints the matching icon. The button keeps no
 * state of its own: the click handler and paintEvent both read the current variant from
 * ThemeManager. Its Changed signal requests the repaint, so the icon also follows theme changes
 * made elsewhere.
 */
#include "UiKit/Controls/ThemeToggleButton.h"

#include <QPainter>

#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

ThemeToggleButton::ThemeToggleButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Switch between light and dark"));
    auto& themes = ThemeManager::Instance();
    connect(this, &QAbstractButton::clicked, this, [&themes] {
        themes.SetCurrent(themes.Current() == ThemeVariant::Dark ? ThemeVariant::Light : ThemeVariant::Dark);
    });
    connect(&themes, &ThemeManager::Changed, this, qOverload<>(&QWidget::update));
}

void ThemeToggleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ThemeManager::Instance().Current() == ThemeVariant::Dark;
    if (underMouse() || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeColor(isDown() ? u"SemiColorFill2" : u"SemiColorFill1"));
        // Inset by one pixel so the smoothed edge of the circle stays inside the widget.
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
    const int size = 18;
    // Centres the icon: at the hinted size of 32 by 32 it starts at (7, 7).
    const QRect iconRect((width() - size) / 2, (height() - size) / 2, size, size);
    const QColor color = dark ? ThemeColor(u"SemiColorRating") : ThemeColor(u"SemiColorWarning");
    ThemeIcon(dark ? QStringLiteral("ThemeMoon") : QStringLiteral("ThemeSun"), color, size).paint(&painter, iconRect);
}

// paintEvent reads underMouse(), so entering and leaving each have to request a repaint.
void ThemeToggleButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void ThemeToggleButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

}  // namespace TessalineQuillmere::UiKit
