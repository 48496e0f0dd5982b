#pragma once

#include "UiKit/Mvvm/ObservableObject.h"

namespace TessalineQuillmere::ViewModels {

// Common base of the main window's and the pages' view models; the view locator accepts any
// of them.
class ViewModelBase : public UiKit::ObservableObject {
    Q_OBJECT
public:
    using UiKit::ObservableObject::ObservableObject;
};

}  // namespace TessalineQuillmere::ViewModels
