/*
 * Parses a list of key, light and dark strings into a hash of colour pairs once, so that a later
 * lookup only picks one side of a pair.
 */
#include "UiKit/Theme/ThemeDictionary.h"

#include <QtGlobal>

namespace TessalineQuillmere::UiKit {

ThemeDictionary::ThemeDictionary(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) {
        // A key listed twice keeps its last pair, because insert replaces the earlier one.
        colours_.insert(QString::fromLatin1(entry.key),
                        {QColor(QString::fromLatin1(entry.light)), QColor(QString::fromLatin1(entry.dark))});
    }
}

bool ThemeDictionary::Contains(QStringView key) const { return colours_.contains(key.toString()); }

QColor ThemeDictionary::Color(QStringView key, ThemeVariant variant) const {
    const auto it = colours_.constFind(key.toString());
    if (it == colours_.constEnd()) {
        qWarning("Unknown theme colour key: %s", qUtf8Printable(key.toString()));
        return QColor(Qt::magenta);
    }
    return variant == ThemeVariant::Dark ? it->second : it->first;
}

}  // namespace TessalineQuillmere::UiKit
