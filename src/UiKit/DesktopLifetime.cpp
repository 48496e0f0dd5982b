/*
 * Holds the main window in a static QPointer, which does not own it and turns null when the widget
 * is destroyed.
 */
#include "UiKit/DesktopLifetime.h"

#include <QPointer>
#include <QWidget>

namespace TessalineQuillmere::UiKit {

namespace {
QPointer<QWidget>& Current() {
    static QPointer<QWidget> window;
    return window;
}
}  // namespace

QWidget* DesktopLifetime::MainWindow() { return Current(); }
void DesktopLifetime::SetMainWindow(QWidget* window) { Current() = window; }

}  // namespace TessalineQuillmere::UiKit
