/*
 * Wraps Qt's event delivery in a catch-all, so an exception thrown by a receiver becomes a
 * dispatcher report and a false result.
 */
#include "UiKit/Application.h"

#include "UiKit/Threading/Dispatcher.h"

namespace TessalineQuillmere::UiKit {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Dispatcher::UIThread().ReportUnhandledException(std::current_exception());
        return false;
    }
}

}  // namespace TessalineQuillmere::UiKit
