#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

#include "UiKit/ThemeVariant.h"

class QApplication;

namespace TessalineQuillmere::UiKit {

// Sets up the look of the whole application: the Fusion style, the Inter font as default
// family (with a colour emoji font after it when the system has one), the palette and the
// style sheet of every style class, for the current theme variant; both are rebuilt when
// ThemeManager switches the variant. Call once, after the QApplication exists.
void InstallApplicationTheme(QApplication& app);

// The style sheet for one variant (exposed so that it can be checked on its own).
QString ApplicationStyleSheet(ThemeVariant variant);

// The default font family list: "Inter", then an emoji font when one is installed.
QStringList DefaultFontFamilies();

// A theme icon ("SemiIconBell", ...) drawn from its SVG under :/Assets/Icons in the colour
// given. A missing icon yields a null QIcon.
QIcon ThemeIcon(const QString& key, const QColor& color, int size = 20);

}  // namespace TessalineQuillmere::UiKit
