#pragma once

#include "Models/AnnouncementInfo.h"
#include "UiKit/Mvvm/ObservableCollection.h"

namespace TessalineQuillmere::ViewModels {

// The notices list as the main window shows it: one object for the life of the view model,
// only ever refilled, on the UI thread.
using AnnouncementCollection = UiKit::ObservableCollection<Models::AnnouncementInfo>;

}  // namespace TessalineQuillmere::ViewModels
