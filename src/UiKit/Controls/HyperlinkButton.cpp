/*
 * Paints a clickable line of text and hands its URL to the desktop when clicked. The constructor
 * wires the click and the theme signal; painting looks up colour, underline and icon afresh, so a
 * theme change needs no more than a repaint. sizeHint and paintEvent must agree on margins and
 * icon space, or the icon gets cut off.
 */
#include "UiKit/Controls/HyperlinkButton.h"

#include <QDesktopServices>
#include <QPainter>

#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"

namespace TessalineQuillmere::UiKit {

namespace {
constexpr int IconSize = 13;
constexpr int IconGap = 4;
}

HyperlinkButton::HyperlinkButton(const QString& text, const QUrl& url, QWidget* parent)
    : QAbstractButton(parent), url_(url) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setToolTip(url.toString());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Reads url_ at click time, so an address set later through SetUrl is the one opened; an
        // empty or malformed one does nothing.
        if (url_.isValid())
            QDesktopServices::openUrl(url_);
    });
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, qOverload<>(&QWidget::update));
}

void HyperlinkButton::SetColorKey(const QString& key) {
    colorKey_ = key;
    update();
}

QSize HyperlinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 4 covers a 2 px margin on both sides, matching the text's x of 2 in paintEvent.
    int width = metrics.horizontalAdvance(text()) + 4;
    if (HasStyleClass(this, QStringLiteral("WithIcon")))
        width += IconGap + IconSize;
    return {width, metrics.height() + 4};
}

void HyperlinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = ThemeColor(colorKey_);
    if (isDown())
        color = color.darker(120);
    QFont f = font();
    f.setUnderline(HasStyleClass(this, QStringLiteral("Underline")) || underMouse());
    painter.setFont(f);
    painter.setPen(color);
    const QFontMetrics metrics(f);
    const int textWidth = metrics.horizontalAdvance(text());
    const QRect textRect(2, 0, textWidth, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
    if (HasStyleClass(this, QStringLiteral("WithIcon"))) {
        // QRect::right() is left + width - 1: a 50 px text ends at 51, so the icon spans 55 to 67
        // within the hinted 71.
        const QRect iconRect(textRect.right() + IconGap, (height() - IconSize) / 2, IconSize, IconSize);
        ThemeIcon(QStringLiteral("Link"), color, IconSize).paint(&painter, iconRect);
    }
}

}  // namespace TessalineQuillmere::UiKit
