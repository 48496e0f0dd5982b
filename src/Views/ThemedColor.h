#pragma once

#include <QString>

class QWidget;

namespace TessalineQuillmere::Views {

// Gives the widget's text (and, when given, its background) the colours of theme keys, and
// keeps them right when the theme variant changes. `extraStyle` is kept in the style sheet.
void UseThemeColors(QWidget* widget, const QString& textKey, const QString& backgroundKey = {},
                    const QString& extraStyle = {});

}  // namespace TessalineQuillmere::Views
