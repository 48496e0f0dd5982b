#pragma once

#include <optional>
#include <utility>

#include <QString>

namespace TessalineQuillmere::Models {

// One notice of "/notices.json" as the main window lists it. Immutable; every field may
// be absent, a text field may also be empty. `time` is display text, never a date.
class AnnouncementInfo {
public:
    // The fields in the document's order, named as the JSON members are.
    struct Fields {
        std::optional<QString> type;
        std::optional<QString> title;
        std::optional<QString> content;
        std::optional<QString> time;
        bool operator==(const Fields&) const = default;
    };

    explicit AnnouncementInfo(Fields fields = {}) : fields_(std::move(fields)) {}

    const std::optional<QString>& type() const { return fields_.type; }
    const std::optional<QString>& title() const { return fields_.title; }
    const std::optional<QString>& content() const { return fields_.content; }
    const std::optional<QString>& time() const { return fields_.time; }

    // A copy with changes: `change` edits the copied fields before the new record is made.
    template <typename Change>
    AnnouncementInfo With(Change change) const {
        Fields copy = fields_;
        change(copy);
        return AnnouncementInfo(std::move(copy));
    }

    bool operator==(const AnnouncementInfo&) const = default;

private:
    Fields fields_;
};

}  // namespace TessalineQuillmere::Models
