#include "NavigationManager.h"

#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/TxtRewriteViewModel.h"
#include "Views/TxtRewrite.h"

namespace TessalineQuillmere {

ViewModels::MainWindowViewModel& NavigationManager::MainWindowViewModel() {
    return detail::Slot<ViewModels::MainWindowViewModel>([] { return new ViewModels::MainWindowViewModel(); });
}

ViewModels::TxtRewriteViewModel& NavigationManager::TxtRewriteViewModel() {
    return detail::Slot<ViewModels::TxtRewriteViewModel>([] { return new ViewModels::TxtRewriteViewModel(); });
}

TxtRewrite& NavigationManager::TxtRewriteView() {
    return detail::Slot<TxtRewrite>([] { return new TxtRewrite(); });
}

void NavigationManager::NavigateTo(bool isText) {
    ViewModels::MainWindowViewModel& main = MainWindowViewModel();
    if (isText)
        main.SetCurrentViewModel(&TxtRewriteViewModel());
}

}  // namespace TessalineQuillmere
