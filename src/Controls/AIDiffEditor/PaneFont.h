#pragma once

#include <QFont>
#include <QStringList>

namespace TessalineQuillmere::Controls {

// The font of the diff editor's panes and of everything drawn inside their lines: the
// family list at the given pixel size, with the system's monospace font where none of the
// families is installed.
QFont PaneFont(const QStringList& families, double pixelSize);

}  // namespace TessalineQuillmere::Controls
