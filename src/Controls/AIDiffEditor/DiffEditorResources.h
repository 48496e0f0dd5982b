#pragma once

#include <QColor>
#include <QString>

#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::Controls {

// The diff editor's own theme dictionary: every "DiffEditor." key with its light and
// dark colour. The editor restyles its parts from it whenever the theme changes.
QColor DiffEditorResource(const QString& key, UiKit::ThemeVariant variant);

// The style sheet of the editor's headers, buttons, splitter and floating toolbar for
// one theme variant, built from the dictionary above.
QString DiffEditorStyleSheet(UiKit::ThemeVariant variant);

}  // namespace TessalineQuillmere::Controls
