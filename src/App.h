#pragma once

#include "UiKit/Application.h"

namespace TessalineQuillmere {

namespace Views {
class MainSplashWindow;
}

// The application object. Program::Main calls Initialize, installs the UI hook, calls
// OnFrameworkInitializationCompleted and runs the loop, in that order, on the UI thread.
class App : public UiKit::Application {
    Q_OBJECT
public:
    App(int& argc, char** argv);

    // The light theme with the Inter font and the application's name: the main window's
    // title. Numbers and dates keep the user's own culture (the theme's captions are
    // English of their own). Reading the title makes the main view model, which starts
    // fetching the notices before any window exists.
    void Initialize();

    // Opens the splash window with a new start-up view model as the first, main window.
    void OnFrameworkInitializationCompleted();

    Views::MainSplashWindow* SplashWindow() const { return splash_; }

private:
    Views::MainSplashWindow* splash_ = nullptr;
};

}  // namespace TessalineQuillmere
