/*
 * Sets the light theme, its styles and the application name first, then creates the splash window
 * with its view model and makes it the main window before showing it.
 */
#include "App.h"

#include "NavigationManager.h"
#include "UiKit/DesktopLifetime.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/ThemeVariant.h"
#include "ViewModels/MainSplashViewoModel.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/MainSplashWindow.h"

namespace TessalineQuillmere {

// Qt keeps using argc and argv after construction, so both must outlive the application object.
App::App(int& argc, char** argv) : UiKit::Application(argc, argv) {}

void App::Initialize() {
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);
    UiKit::InstallApplicationTheme(*this);
    setApplicationName(NavigationManager::MainWindowViewModel().Title());
}

void App::OnFrameworkInitializationCompleted() {
    splash_ = new Views::MainSplashWindow;
    // The view model lives as long as its window.
    auto* viewModel = new ViewModels::MainSplashViewoModel({}, splash_);
    splash_->SetDataContext(viewModel);
    UiKit::DesktopLifetime::SetMainWindow(splash_);
    splash_->show();
}

}  // namespace TessalineQuillmere
