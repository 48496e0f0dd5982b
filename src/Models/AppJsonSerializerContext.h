#pragma once

#include <optional>
#include <stdexcept>

#include <QByteArrayView>
#include <QList>

#include "Models/AnnouncementInfo.h"
#include "Models/VersionInfo.h"

namespace TessalineQuillmere::Models {

// A document that breaks the contract below.
class JsonException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fixed JSON contract of the web site's two documents. Strict, like the program's
// original serializer defaults: member names match exactly (case counts), unknown members
// are skipped whatever they hold, a known member of the wrong type or a top-level value of
// the wrong kind makes the whole document invalid, and so do comments, trailing commas,
// nesting deeper than 64 levels, an empty document or anything after the one value.
// The JSON literal null stands for an absent value wherever a value may be absent.
class AppJsonSerializerContext {
public:
    AppJsonSerializerContext() = delete;

    static constexpr int MaxDepth = 64;

    // The manifest: one object, or null (absent). Throws JsonException.
    static std::optional<VersionInfo> DeserializeVersionInfo(QByteArrayView utf8);
    // The notices: one array, or null (an empty list); a null element stays as an
    // absent element. Throws JsonException.
    static QList<std::optional<AnnouncementInfo>> DeserializeAnnouncements(QByteArrayView utf8);
};

}  // namespace TessalineQuillmere::Models
