#include "NavigationManager.h"

#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/TxtRewriteViewModel.h"

namespace TessalineQuillmere {

ViewModels::MainWindowViewModel& NavigationManager::MainWindowViewModel() {
    return detail::Slot<ViewModels::MainWindowViewModel>([] { return new ViewModels::MainWindowViewModel(); });
}

ViewModels::TxtRewriteViewModel& NavigationManager::TxtRewriteViewModel() {
    return detail::Slot<ViewModels::TxtRewriteViewModel>([] { return new ViewModels::TxtRewriteViewModel(); });
}

void NavigationManager::NavigateTo(bool isText) {
    ViewModels::MainWindowViewModel& main = MainWindowViewModel();
    if (isText)
        main.SetCurrentViewModel(&TxtRewriteViewModel());
}

}  // namespace TessalineQuillmere
