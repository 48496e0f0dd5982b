#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

ThemeManager& ThemeManager::Instance() {
    static ThemeManager* instance = new ThemeManager;  // for the life of the process
    return *instance;
}

void ThemeManager::SetCurrent(ThemeVariant variant) {
    if (variant == current_)
        return;
    current_ = variant;
    emit Changed(variant);
}

}  // namespace TessalineQuillmere::UiKit
