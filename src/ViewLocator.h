#pragma once

class QObject;
class QWidget;

namespace TessalineQuillmere {

// Turns a page's view model into its view: the registry's single view of that page, so a
// page keeps its whole state while the other one is shown.
class ViewLocator {
public:
    ViewLocator() = delete;

    // True for any of the program's view models.
    static bool Match(const QObject* data);
    // Null for null; the Word page's view for the Word page; the text page's view for the
    // text page and for any other view model.
    static QWidget* Build(QObject* data);
};

}  // namespace TessalineQuillmere
