#pragma once

#include <type_traits>

#include <QCoreApplication>
#include <QThread>

#include "Tasks/Lazy.h"

namespace TessalineQuillmere {

class TxtRewrite;
class WordRewrite;

namespace Service {
class AIRewriter;
}
namespace ViewModels {
class MainWindowViewModel;
class TxtRewriteViewModel;
class WordRewriteViewModel;
}  // namespace ViewModels

// The program's process-wide single instances and its page switch. Each slot is made on its
// first read, from any thread, by a factory that runs at most once; a factory that failed
// leaves its error in the slot and every later read raises it again. Instances live until
// the process ends. View models made on a worker thread are handed to the UI thread, which
// owns every object the windows bind to.
//
// Adding a slot: declare its reader here and define it in NavigationManager.cpp with its
// factory (one detail::Slot<T>(...) line).
class NavigationManager {
public:
    NavigationManager() = delete;

    static ViewModels::MainWindowViewModel& MainWindowViewModel();
    static ViewModels::TxtRewriteViewModel& TxtRewriteViewModel();
    static ViewModels::WordRewriteViewModel& WordRewriteViewModel();
    static TxtRewrite& TxtRewriteView();
    static WordRewrite& WordRewriteView();
    static Service::AIRewriter& AIRewriter();

    // Shows the text page when isText is true, else the Word page. UI thread only.
    static void NavigateTo(bool isText);
};

namespace detail {

// A QObject takes the thread that made it; one made on a thread-pool thread (the start-up
// task reads the main view model) would never see its queued work run. Hand it to the UI
// thread before anybody else can see it.
template <typename T>
T* OwnedByUiThread(T* made) {
    if constexpr (std::is_base_of_v<QObject, T>) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app && made->thread() != app->thread())
            made->moveToThread(app->thread());
    }
    return made;
}

// One slot per call site (each factory lambda is its own type): the function-local Lazy is
// made on the first read, thread-safely, and keeps the instance or the factory's failure.
template <typename T, typename Factory>
T& Slot(Factory factory) {
    static Tasks::Lazy<T> slot([factory] { return OwnedByUiThread<T>(factory()); });
    return slot.Value();
}

}  // namespace detail

}  // namespace TessalineQuillmere
