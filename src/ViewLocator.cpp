#include "ViewLocator.h"

#include "NavigationManager.h"
#include "ViewModels/ViewModelBase.h"
#include "ViewModels/WordRewriteViewModel.h"
#include "Views/TxtRewrite.h"
#include "Views/WordRewrite.h"

namespace TessalineQuillmere {

bool ViewLocator::Match(const QObject* data) { return qobject_cast<const ViewModels::ViewModelBase*>(data) != nullptr; }

QWidget* ViewLocator::Build(QObject* data) {
    if (!data)
        return nullptr;
    // Each page's view model maps to that page's view; the text page is also the fallback.
    if (qobject_cast<ViewModels::WordRewriteViewModel*>(data))
        return &NavigationManager::WordRewriteView();
    return &NavigationManager::TxtRewriteView();
}

}  // namespace TessalineQuillmere
