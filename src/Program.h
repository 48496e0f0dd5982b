#pragma once

namespace TessalineQuillmere {

class App;

// The entry point and the three last-chance error hooks, which write to the log:
//   "AppDomain Unhandled": an exception that escapes any thread; the process then ends as
//                          it would have without the hook;
//   "Task Unobserved":     the failure of a task that nobody awaits (UiKit::FireAndForget);
//   "UI Unhandled":        an exception that escapes work of the UI thread (a dispatched
//                          action, an event handler, a command); the program goes on.
// The command-line arguments go to Qt unchanged; the program has no options of its own.
class Program {
public:
    Program() = delete;

    // Hooks 1 and 2, then the application, hook 3 and the event loop. A failure of the
    // set-up or the loop is logged as "Main". Returns the process's exit code: the loop's
    // (0 after the last window closed), 1 after such a failure.
    static int Main(int& argc, char** argv);

    // Qt's own log at warning level, without its font-fallback notes, then the
    // application object.
    static App* BuildApp(int& argc, char** argv);
    // Drops Qt's notes on fonts it rejected for a script; everything else goes on to the
    // handler that was installed before.
    static void InstallMessageFilter();

    static void InstallProcessHooks();
    // Needs the application object: it hooks the UI thread's dispatcher.
    static void InstallUiHook();
};

}  // namespace TessalineQuillmere
