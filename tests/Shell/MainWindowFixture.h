#pragma once

#include <QApplication>

#include "NavigationManager.h"
#include "SiteEnvironment.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/MainWindow.h"
#include "support/Await.h"

namespace tq::test {

// The main window as the splash opens it, over the registry's view models, once they have
// read the sample notices; null when the notices never came.
inline TessalineQuillmere::Views::MainWindow* OpenMainWindow() {
    namespace tq = TessalineQuillmere;
    tq::UiKit::InstallApplicationTheme(*qApp);
    SiteEnvironment::ServeNotices(SiteEnvironment::SampleNotices);
    tq::ViewModels::MainWindowViewModel* vm = &tq::NavigationManager::MainWindowViewModel();
    if (!WaitUntil([vm] { return vm->HasAnnouncements(); }, 10000))
        return nullptr;
    auto* window = new tq::Views::MainWindow(vm);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

}  // namespace tq::test
