#pragma once

#include <QApplication>

namespace TessalineQuillmere::UiKit {

// The QApplication of the program: an exception that escapes an event handler (a slot, a
// paint, a timer) is handed to the UI dispatcher's unhandled-exception handler instead of
// ending the process.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace TessalineQuillmere::UiKit
