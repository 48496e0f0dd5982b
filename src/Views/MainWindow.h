#pragma once

#include "UiKit/Controls/Window.h"

namespace TessalineQuillmere::Controls {
class AIStrengthSlider;
}
namespace TessalineQuillmere::UiKit {
class Badge;
class DualBadge;
class IconButton;
class ItemsView;
class Rating;
}  // namespace TessalineQuillmere::UiKit

namespace TessalineQuillmere::ViewModels {
class MainWindowViewModel;
}

namespace TessalineQuillmere::Views {

class PageHost;

// The application's main window: the current page, the action bar (strength, page switch,
// Rewrite and Stop) and the title-bar strip (rating, speed, theme, new version, notices).
// Everything in it is a binding to the main view model and, through CurrentViewModel, to the
// current page; the window holds no logic of its own.
class MainWindow : public UiKit::Window {
    Q_OBJECT
public:
    explicit MainWindow(ViewModels::MainWindowViewModel* dataContext, QWidget* parent = nullptr);

    ViewModels::MainWindowViewModel* DataContext() const { return dataContext_; }

    // The named parts, for the tests that check the bindings.
    UiKit::IconButton* BtnRewriteStop() const { return btnRewriteStop_; }
    UiKit::IconButton* RewriteButton() const { return rewriteButton_; }
    UiKit::IconButton* PageSwitch() const { return pageSwitch_; }
    Controls::AIStrengthSlider* StrengthSlider() const { return strengthSlider_; }
    PageHost* PageContent() const { return pageHost_; }
    UiKit::Rating* PerformanceRating() const { return rating_; }
    QWidget* PerformanceCard() const { return ratingCard_; }
    UiKit::DualBadge* SpeedBadge() const { return speedBadge_; }
    UiKit::Badge* NewVersionBadge() const { return newVersionBadge_; }
    UiKit::Badge* NoticesBell() const { return noticesBell_; }
    UiKit::ItemsView* NoticesList() const { return noticesList_; }

private:
    QWidget* BuildTitleStrip();
    QWidget* BuildContent();
    QWidget* BuildActionBar();
    QWidget* BuildTitleArea();
    void Bind();

    ViewModels::MainWindowViewModel* dataContext_;
    UiKit::IconButton* btnRewriteStop_ = nullptr;
    QWidget* stopSlot_ = nullptr;
    UiKit::IconButton* rewriteButton_ = nullptr;
    UiKit::IconButton* pageSwitch_ = nullptr;
    Controls::AIStrengthSlider* strengthSlider_ = nullptr;
    PageHost* pageHost_ = nullptr;
    UiKit::Rating* rating_ = nullptr;
    QWidget* ratingCard_ = nullptr;
    UiKit::DualBadge* speedBadge_ = nullptr;
    UiKit::Badge* newVersionBadge_ = nullptr;
    UiKit::Badge* noticesBell_ = nullptr;
    UiKit::ItemsView* noticesList_ = nullptr;
};

}  // namespace TessalineQuillmere::Views
