#pragma once

#include <optional>
#include <utility>

#include <QString>

namespace TessalineQuillmere::Models {

// One entry of the manifest's "history": the model file that serves one application
// version. Immutable; every field may be absent, a text field may also be empty.
class HistoryVersionInfo {
public:
    // The fields in the manifest's order, named as the JSON members are.
    struct Fields {
        std::optional<QString> version;
        std::optional<QString> data;
        std::optional<QString> dataurl;
        std::optional<QString> md5;
        std::optional<QString> clientSha256Windows;
        std::optional<QString> clientSha256MacOS;
        bool operator==(const Fields&) const = default;
    };

    explicit HistoryVersionInfo(Fields fields = {}) : fields_(std::move(fields)) {}

    const std::optional<QString>& version() const { return fields_.version; }
    const std::optional<QString>& data() const { return fields_.data; }
    const std::optional<QString>& dataurl() const { return fields_.dataurl; }
    const std::optional<QString>& md5() const { return fields_.md5; }
    const std::optional<QString>& clientSha256Windows() const { return fields_.clientSha256Windows; }
    const std::optional<QString>& clientSha256MacOS() const { return fields_.clientSha256MacOS; }

    // A copy with changes: `change` edits the copied fields before the new record is made.
    template <typename Change>
    HistoryVersionInfo With(Change change) const {
        Fields copy = fields_;
        change(copy);
        return HistoryVersionInfo(std::move(copy));
    }

    bool operator==(const HistoryVersionInfo&) const = default;

private:
    Fields fields_;
};

}  // namespace TessalineQuillmere::Models
