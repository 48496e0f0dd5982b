/*
 * Builds a style sheet from theme colours, applies it at once and again on each theme change,
 * replacing the sheet the widget had.
 */
#include "Views/ThemedColor.h"

#include <QWidget>

#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::Views {

void UseThemeColors(QWidget* widget, const QString& textKey, const QString& backgroundKey, const QString& extraStyle) {
    auto apply = [widget, textKey, backgroundKey, extraStyle] {
        // The colour follows extraStyle directly, so a non-empty extraStyle must end with a
        // semicolon.
        QString sheet = extraStyle + QStringLiteral("color: %1;").arg(UiKit::ThemeColor(textKey).name(QColor::HexArgb));
        if (!backgroundKey.isEmpty())
            sheet += QStringLiteral("background: %1;").arg(UiKit::ThemeColor(backgroundKey).name(QColor::HexArgb));
        widget->setStyleSheet(sheet);
    };
    apply();
    // With the widget as context, the connection ends when the widget is destroyed.
    QObject::connect(&UiKit::ThemeManager::Instance(), &UiKit::ThemeManager::Changed, widget, apply);
}

}  // namespace TessalineQuillmere::Views
