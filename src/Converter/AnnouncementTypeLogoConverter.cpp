/*
 * Maps a trimmed, case-sensitive type name, either a short key or its display title, to an emoji,
 * with a bell for everything else, including empty values; the mapping is one-way, so ConvertBack
 * throws.
 */
#include "Converter/AnnouncementTypeLogoConverter.h"

namespace TessalineQuillmere::Converter {

QVariant AnnouncementTypeLogoConverter::Convert(const QVariant& value) const {
    const QString type = value.toString().trimmed();
    if (type == u"system" || type == u"System Announcement")
        return QStringLiteral("📢");
    if (type == u"activity" || type == u"Activity Notice")
        return QStringLiteral("🎁");
    if (type == u"version" || type == u"Version Update")
        return QStringLiteral("⬆");
    return QStringLiteral("🔔");
}

QVariant AnnouncementTypeLogoConverter::ConvertBack(const QVariant&) const { throw UiKit::NotImplementedError(); }

}  // namespace TessalineQuillmere::Converter
