#pragma once

#include <QColor>
#include <QStringView>

#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

// Every colour key that the program's layouts name ("SemiColorSuccess", "SemiRed4", ...),
// with its light and dark value, lives in ThemeColors.cpp. An unknown key is a programming
// error: it yields magenta and a warning in the log.
QColor ThemeColor(QStringView key, ThemeVariant variant);
QColor ThemeColor(QStringView key);  // for the current variant

}  // namespace TessalineQuillmere::UiKit
