#include "Program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QLoggingCategory>

#include "App.h"
#include "Service/Logger.h"
#include "UiKit/Threading/Dispatcher.h"
#include "UiKit/Threading/FireAndForget.h"

namespace TessalineQuillmere {

namespace {

using Service::Logger;

std::terminate_handler previousTerminate = nullptr;
QtMessageHandler previousMessageHandler = nullptr;

// While it looks for a font that can shape a complex script (Devanagari, Bengali, Thai...)
// that no installed font supports, Qt writes one "OpenType support missing" line for every
// font it tries and rejects: dozens per script, at the first text in it (a model's output,
// pasted text). The text still shows; the lines say nothing anyone can act on and bury the
// warnings that matter.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.contains(QLatin1String("OpenType support missing for")))
        return;
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

void OnTerminate() {
    if (std::exception_ptr error = std::current_exception())
        Logger::LogError(QStringLiteral("AppDomain Unhandled"), error);
    if (previousTerminate)
        previousTerminate();
    std::abort();
}

}  // namespace

void Program::InstallProcessHooks() {
    static const bool installed = [] {
        previousTerminate = std::set_terminate(OnTerminate);
        UiKit::SetUnobservedTaskExceptionHandler(
            [](std::exception_ptr error) { Logger::LogError(QStringLiteral("Task Unobserved"), error); });
        return true;
    }();
    (void)installed;
}

void Program::InstallUiHook() {
    UiKit::Dispatcher::UIThread().SetUnhandledExceptionHandler([](std::exception_ptr error) {
        Logger::LogError(QStringLiteral("UI Unhandled"), error);
        return true;
    });
}

void Program::InstallMessageFilter() {
    static const bool installed = [] {
        previousMessageHandler = qInstallMessageHandler(FilterQtMessages);
        return true;
    }();
    (void)installed;
}

App* Program::BuildApp(int& argc, char** argv) {
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    InstallMessageFilter();
    return new App(argc, argv);
}

int Program::Main(int& argc, char** argv) {
    InstallProcessHooks();
    try {
        // Never deleted: the process ends right after the loop, and work still running on
        // the thread pool (a download, a generation) must not meet a half-destroyed UI.
        App* app = BuildApp(argc, argv);
        app->Initialize();
        InstallUiHook();
        app->OnFrameworkInitializationCompleted();
        return app->exec();
    } catch (...) {
        Logger::LogError(QStringLiteral("Main"), std::current_exception());
        return 1;
    }
}

}  // namespace TessalineQuillmere
