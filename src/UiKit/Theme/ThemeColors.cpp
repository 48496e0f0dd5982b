/*
 * Holds the light and dark value of each named colour and answers lookups by key. Both ThemeColor
 * overloads end in the same table: the one without a variant asks ThemeManager for the current
 * variant first. The result is a plain QColor, so a caller that keeps it has to ask again after
 * ThemeManager::Changed.
 */
#include "UiKit/Theme/ThemeColors.h"

#include "UiKit/Theme/ThemeDictionary.h"

namespace TessalineQuillmere::UiKit {

namespace {

// One table for the whole program. Values follow a calm blue-and-white light theme and a
// soft charcoal dark theme; alpha comes first where a colour is translucent.
const ThemeDictionary& Table() {
    // Built on the first lookup; C++ runs this initialisation once even when several threads
    // arrive together. In an eight-digit value the first pair is alpha: "#1A2563EB" is #2563EB at
    // 0x1A = 26 of 255, about 10 % opaque.
    static const ThemeDictionary table{
        {"SemiColorPrimary", "#2563EB", "#4C8DFF"},
        {"SemiColorPrimaryHover", "#1D4FD8", "#6AA1FF"},
        {"SemiColorPrimaryLight", "#1A2563EB", "#2E4C8DFF"},
        {"SemiColorSecondary", "#0EA5E9", "#38BDF8"},
        {"SemiColorTertiary", "#64748B", "#94A3B8"},
        {"SemiColorSuccess", "#16A34A", "#4ADE80"},
        {"SemiColorWarning", "#EA8A00", "#FBBF24"},
        {"SemiColorDanger", "#E5484D", "#FF6B6F"},
        {"SemiColorLink", "#2563EB", "#6AA1FF"},
        {"SemiColorText0", "#1C1F23", "#F3F4F6"},
        {"SemiColorText1", "#CC1C1F23", "#CCF3F4F6"},
        {"SemiColorText2", "#9E1C1F23", "#9EF3F4F6"},
        {"SemiColorText3", "#661C1F23", "#66F3F4F6"},
        {"SemiColorFill0", "#0D2E3238", "#1FFFFFFF"},
        {"SemiColorFill1", "#172E3238", "#29FFFFFF"},
        {"SemiColorFill2", "#212E3238", "#33FFFFFF"},
        {"SemiColorBackground0", "#FFFFFF", "#17181C"},
        {"SemiColorBackground1", "#F7F8FA", "#1E1F24"},
        {"SemiColorBackground2", "#FFFFFF", "#26272D"},
        {"SemiColorBorder", "#1F1C1F23", "#24FFFFFF"},
        {"SemiColorOverlay", "#66101318", "#99000000"},
        {"SemiColorShadow", "#22000000", "#66000000"},
        {"SemiColorWhite", "#FFFFFF", "#FFFFFF"},
        {"SemiColorRating", "#F5B301", "#FACC15"},
        {"SemiOrange5", "#F97316", "#FB923C"},
        {"SemiLightGreen9", "#3F6212", "#BEF264"},
        {"SemiRed4", "#F05252", "#F87171"},
        {"SemiGrey7", "#4B5563", "#9CA3AF"},
        {"SemiBlue6", "#0B74C9", "#3B9EEA"},
        {"Divider", "#C7C7CC", "#3A3B42"},
    };
    return table;
}

}  // namespace

QColor ThemeColor(QStringView key, ThemeVariant variant) { return Table().Color(key, variant); }

// Reads the variant at the moment of the call and without a lock, so it belongs on the UI thread,
// where ThemeManager lives.
QColor ThemeColor(QStringView key) { return ThemeColor(key, ThemeManager::Instance().Current()); }

}  // namespace TessalineQuillmere::UiKit
