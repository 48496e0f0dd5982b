#pragma once

#include "UiKit/Controls/SplashWindow.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace TessalineQuillmere::UiKit {
class LottiePlayer;
}
namespace TessalineQuillmere::ViewModels {
class MainSplashViewoModel;
}

namespace TessalineQuillmere::Views {

// The first window: an animation, texts and progress bars for the start-up phases of its
// view model, and "Exit Now". When the view model asks it to close, it opens the main window.
class MainSplashWindow : public UiKit::SplashWindow {
    Q_OBJECT
public:
    explicit MainSplashWindow(QWidget* parent = nullptr);

    // Binds the window to its view model; call it once.
    void SetDataContext(ViewModels::MainSplashViewoModel* viewModel);

    // The named parts, for the tests that check the bindings.
    UiKit::LottiePlayer* DownloadingAnimation() const { return downloadingAnimation_; }
    UiKit::LottiePlayer* LoadingAnimation() const { return loadingAnimation_; }
    UiKit::LottiePlayer* DefaultAnimation() const { return defaultAnimation_; }
    QLabel* LoadingText() const { return loadingText_; }
    QLabel* FirstRunText() const { return firstRunText_; }
    QLabel* PatienceText() const { return patienceText_; }
    QProgressBar* DownloadBar() const { return downloadBar_; }
    QProgressBar* LoadBar() const { return loadBar_; }
    QWidget* SpeedText() const { return speed_; }
    QLabel* SpeedValue() const { return speedValue_; }
    QPushButton* ExitButton() const { return exitButton_; }

protected:
    // The main window, on the registry's single main view model.
    QCoro::Task<QWidget*> CreateNextWindow() override;

private:
    QWidget* BuildCard();

    UiKit::LottiePlayer* downloadingAnimation_ = nullptr;
    UiKit::LottiePlayer* loadingAnimation_ = nullptr;
    UiKit::LottiePlayer* defaultAnimation_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QLabel* firstRunText_ = nullptr;
    QLabel* patienceText_ = nullptr;
    QProgressBar* downloadBar_ = nullptr;
    QProgressBar* loadBar_ = nullptr;
    QWidget* speed_ = nullptr;
    QLabel* speedValue_ = nullptr;
    QPushButton* exitButton_ = nullptr;
};

}  // namespace TessalineQuillmere::Views
