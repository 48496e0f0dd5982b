#pragma once

#include <optional>
#include <utility>

#include <QList>
#include <QString>

#include "Models/HistoryVersionInfo.h"

namespace TessalineQuillmere::Models {

// The version manifest ("/version.json"): the newest released version and, per
// application version, the model file to fetch. Immutable; every field may be absent,
// and a "history" element written as null stays in the list as an absent entry.
class VersionInfo {
public:
    using History = QList<std::optional<HistoryVersionInfo>>;

    // The fields in the manifest's order, named as the JSON members are.
    struct Fields {
        std::optional<QString> version;
        std::optional<QString> desc;
        std::optional<QString> data;
        std::optional<QString> dataurl;
        std::optional<QString> url;
        std::optional<QString> md5;
        std::optional<History> history;
        std::optional<QString> clientSha256Windows;
        std::optional<QString> clientSha256MacOS;
        bool operator==(const Fields&) const = default;
    };

    explicit VersionInfo(Fields fields = {}) : fields_(std::move(fields)) {}

    const std::optional<QString>& version() const { return fields_.version; }
    const std::optional<QString>& desc() const { return fields_.desc; }
    const std::optional<QString>& data() const { return fields_.data; }
    const std::optional<QString>& dataurl() const { return fields_.dataurl; }
    const std::optional<QString>& url() const { return fields_.url; }
    const std::optional<QString>& md5() const { return fields_.md5; }
    const std::optional<History>& history() const { return fields_.history; }
    const std::optional<QString>& clientSha256Windows() const { return fields_.clientSha256Windows; }
    const std::optional<QString>& clientSha256MacOS() const { return fields_.clientSha256MacOS; }

    // A copy with changes: `change` edits the copied fields before the new record is made.
    template <typename Change>
    VersionInfo With(Change change) const {
        Fields copy = fields_;
        change(copy);
        return VersionInfo(std::move(copy));
    }

    bool operator==(const VersionInfo&) const = default;

private:
    Fields fields_;
};

}  // namespace TessalineQuillmere::Models
