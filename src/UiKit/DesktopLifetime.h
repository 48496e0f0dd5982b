#pragma once

class QWidget;

namespace TessalineQuillmere::UiKit {

// The application's main window: the splash window at first, then the window it hands
// over to. Overlay message boxes open in it by default. The application still ends when its
// last window closes.
class DesktopLifetime {
public:
    static QWidget* MainWindow();
    static void SetMainWindow(QWidget* window);
};

}  // namespace TessalineQuillmere::UiKit
