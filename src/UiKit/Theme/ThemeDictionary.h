#pragma once

#include <initializer_list>

#include <QColor>
#include <QHash>
#include <QString>

#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

// A control's own colour resources: one light and one dark value per key, written as the
// layouts write colours ("#RRGGBB" or "#AARRGGBB", alpha first). Colour() answers for the
// current variant, so a control that repaints on ThemeManager::Changed follows the theme.
class ThemeDictionary {
public:
    struct Entry {
        const char* key;
        const char* light;
        const char* dark;
    };

    ThemeDictionary(std::initializer_list<Entry> entries);

    bool Contains(QStringView key) const;
    // An unknown key is a programming error: it yields magenta and a warning in the log.
    QColor Color(QStringView key, ThemeVariant variant) const;
    QColor Color(QStringView key) const { return Color(key, ThemeManager::Instance().Current()); }

private:
    QHash<QString, std::pair<QColor, QColor>> colours_;
};

}  // namespace TessalineQuillmere::UiKit
