/*
 * Fills one lazy slot per reader and switches the main window between the text and Word pages.
 * Each reader passes its own lambda, whose distinct type gives it a separate static in
 * detail::Slot. NavigateTo goes through the same readers, so the page it shows and the analysis it
 * stops or resumes belong to the shared instances.
 */
#include "NavigationManager.h"

#include "Service/AIRewriter.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/TxtRewriteViewModel.h"
#include "ViewModels/WordRewriteViewModel.h"
#include "Views/TxtRewrite.h"
#include "Views/WordRewrite.h"

namespace TessalineQuillmere {

ViewModels::MainWindowViewModel& NavigationManager::MainWindowViewModel() {
    // Needs the full class from the include: OwnedByUiThread tests is_base_of, which the header's
    // forward declaration cannot satisfy.
    return detail::Slot<ViewModels::MainWindowViewModel>([] { return new ViewModels::MainWindowViewModel(); });
}

ViewModels::TxtRewriteViewModel& NavigationManager::TxtRewriteViewModel() {
    return detail::Slot<ViewModels::TxtRewriteViewModel>([] { return new ViewModels::TxtRewriteViewModel(); });
}

ViewModels::WordRewriteViewModel& NavigationManager::WordRewriteViewModel() {
    return detail::Slot<ViewModels::WordRewriteViewModel>([] { return new ViewModels::WordRewriteViewModel(); });
}

TxtRewrite& NavigationManager::TxtRewriteView() {
    return detail::Slot<TxtRewrite>([] { return new TxtRewrite(); });
}

WordRewrite& NavigationManager::WordRewriteView() {
    return detail::Slot<WordRewrite>([] { return new WordRewrite(); });
}

Service::AIRewriter& NavigationManager::AIRewriter() {
    return detail::Slot<Service::AIRewriter>([] { return new Service::AIRewriter(); });
}

void NavigationManager::NavigateTo(bool isText) {
    ViewModels::MainWindowViewModel& main = MainWindowViewModel();
    if (isText) {
        // Must precede the switch, which replaces the current view model; the cast gives null when
        // that is null or another page.
        if (auto* word = dynamic_cast<ViewModels::WordRewriteViewModel*>(main.CurrentViewModel()))
            word->CancelAnalysis();  // leaving the Word page stops its analysis
        main.SetCurrentViewModel(&TxtRewriteViewModel());
    }
    else {
        main.SetCurrentViewModel(&WordRewriteViewModel());
        // Also runs on the first visit, with no CancelAnalysis before it.
        WordRewriteViewModel().ResumeAnalysis();  // what leaving it stopped
    }
}

}  // namespace TessalineQuillmere
