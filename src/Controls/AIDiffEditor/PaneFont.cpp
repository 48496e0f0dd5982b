/*
 * Builds a monospace-hinted font from a family list, starting from the application font and
 * keeping its families when the list is empty.
 */
#include "Controls/AIDiffEditor/PaneFont.h"

#include <algorithm>

#include <QGuiApplication>

namespace TessalineQuillmere::Controls {

QFont PaneFont(const QStringList& families, double pixelSize) {
    QFont font = QGuiApplication::font();
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    // Qt wants a positive whole pixel size: 12.4 becomes 12, and 0 becomes 1.
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    return font;
}

}  // namespace TessalineQuillmere::Controls
