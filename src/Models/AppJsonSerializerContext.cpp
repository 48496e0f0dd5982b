/*
 * Turns the JSON text of a version manifest or a list of notices into records without building a
 * JSON tree. Read runs the parser, which reports each piece of the document to ContractReader.
 * There Next() tells from the open frames and the last key what the coming value is, and the
 * handler fills a field, opens a frame, skips the value or stops the parse. Read then turns a
 * failure into a JsonException, and the two Deserialize methods fetch the result that belongs to
 * the root slot they passed.
 */
#include "Models/AppJsonSerializerContext.h"

#include <string>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

namespace TessalineQuillmere::Models {
namespace {

namespace json = boost::json;

// What a value is by the place where it stands.
enum class Slot { Manifest, Notices, History, HistoryEntry, Notice, Text, Skip };

// One open object or array that is being read. Containers inside skipped values get no frame; they
// only count in skipped_.
struct Frame {
    explicit Frame(Slot kind) : kind(kind) {}
    Slot kind;
    // In an object: the member whose value comes next, and its field when it is text.
    Slot member = Slot::Skip;
    std::string name;
    // Points into the reader's own manifest_, entry_ or notice_, so it holds only while the reader
    // stays in place.
    std::optional<QString>* text = nullptr;
};

// Builds the records straight from the parser's events, in one pass over the document.
// Members that no record knows are skipped whatever they hold (an out-of-range number
// included), since their values are never converted; a known member of the wrong type
// ends the parse.
class ContractReader {
public:
    // The parser asks its handler for these four limits. The largest std::size_t leaves sizes
    // open; only the nesting depth is bounded, in Read.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    explicit ContractReader(Slot root) : root_(root) {}

    const std::string& Error() const { return error_; }
    std::optional<VersionInfo> Manifest() const {
        return manifestPresent_ ? std::optional(VersionInfo(manifest_)) : std::nullopt;
    }
    const QList<std::optional<AnnouncementInfo>>& Notices() const { return notices_; }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    // Inside a skipped value only the depth is tracked: for {"x":{"y":{}}} with "x" unknown,
    // skipped_ goes 1, 2, 1, 0 and the inner keys are ignored.
    bool on_object_begin(json::error_code& ec) {
        if (skipped_ > 0 || Next() == Slot::Skip)
            return ++skipped_, true;
        switch (Next()) {
        case Slot::Manifest:
            manifest_ = {};
            break;
        case Slot::HistoryEntry:
            // All entries are built in this one buffer, so a member missing here must not keep the
            // value of the entry before.
            entry_ = {};
            break;
        case Slot::Notice:
            notice_ = {};
            break;
        default:
            return WrongType(ec);
        }
        // Next() is evaluated before the frame is added, so it still names this object and not a
        // member of it.
        stack_.emplace_back(Next());
        return true;
    }

    bool on_object_end(std::size_t, json::error_code&) {
        if (skipped_ > 0)
            return --skipped_, true;
        const Slot kind = stack_.back().kind;
        stack_.pop_back();
        if (kind == Slot::Manifest)
            manifestPresent_ = true;
        else if (kind == Slot::HistoryEntry)
            manifest_.history->append(HistoryVersionInfo(entry_));
        else
            notices_.append(AnnouncementInfo(notice_));
        return true;
    }

    bool on_array_begin(json::error_code& ec) {
        if (skipped_ > 0 || Next() == Slot::Skip)
            return ++skipped_, true;
        // emplace gives an empty list, so [] differs from null, and a second "history" replaces
        // the first. The entries need it done by now, since they append through the optional.
        if (Next() == Slot::History)
            manifest_.history.emplace();
        else if (Next() == Slot::Notices)
            notices_.clear();
        else
            return WrongType(ec);
        stack_.emplace_back(Next());
        return true;
    }

    bool on_array_end(std::size_t, json::error_code&) {
        if (skipped_ > 0)
            return --skipped_, true;
        stack_.pop_back();
        return true;
    }

    // A key may arrive in parts; the last one comes to on_key, which completes the name.
    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        if (skipped_ == 0)
            key_.append(part.data(), part.size());
        return true;
    }

    bool on_key(json::string_view part, std::size_t, json::error_code&) {
        if (skipped_ > 0)
            return true;
        key_.append(part.data(), part.size());
        Frame& object = stack_.back();
        object.name = std::move(key_);
        // A moved-from string has an unspecified value, so it is emptied before the next key
        // appends to it.
        key_.clear();
        // Field() reads object.name, so the name has to be set first. A null result leaves
        // "history" in a manifest as the only other known member; the same name in a notice is
        // skipped.
        object.text = Field(object);
        object.member = object.text ? Slot::Text
                        : object.kind == Slot::Manifest && object.name == "history" ? Slot::History
                                                                                     : Slot::Skip;
        return true;
    }

    bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
        if (skipped_ == 0 && Next() == Slot::Text)
            text_.append(part.data(), part.size());
        return true;
    }

    bool on_string(json::string_view part, std::size_t, json::error_code& ec) {
        if (skipped_ > 0 || Next() == Slot::Skip)
            return true;
        // A string is also wrong as the root, as a list element or as the value of "history".
        if (Next() != Slot::Text)
            return WrongType(ec);
        // Converted only when the last part is in, so a border between parts cannot cut a
        // character.
        text_.append(part.data(), part.size());
        *stack_.back().text = QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size()));
        text_.clear();
        return true;
    }

    bool on_null(json::error_code&) {
        if (skipped_ > 0)
            return true;
        // null is accepted in every place. It clears a text member, even one that an earlier
        // duplicate had set, and as a list element it keeps its position: [null, {}] gives two
        // entries.
        switch (Next()) {
        case Slot::Text:
            stack_.back().text->reset();
            break;
        case Slot::History:
            manifest_.history.reset();
            break;
        case Slot::HistoryEntry:
            manifest_.history->append(std::nullopt);
            break;
        case Slot::Notice:
            notices_.append(std::nullopt);
            break;
        default:  // the whole document, or a skipped member
            break;
        }
        return true;
    }

    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return Scalar(ec); }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return Scalar(ec); }
    bool on_double(double, json::string_view, json::error_code& ec) { return Scalar(ec); }
    bool on_bool(bool, json::error_code& ec) { return Scalar(ec); }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // With no frame open this is the root; in an array it is the element kind, in an object the
    // slot chosen by its last key. Along {"history":[{"md5":"a"}]} the values in turn are
    // Manifest, History, HistoryEntry and Text.
    Slot Next() const {
        if (stack_.empty())
            return root_;
        const Frame& top = stack_.back();
        if (top.kind == Slot::History)
            return Slot::HistoryEntry;
        if (top.kind == Slot::Notices)
            return Slot::Notice;
        return top.member;
    }

    // Names must match exactly, including case. The result is the field to fill in the record now
    // being built, or null for a member that is not known.
    std::optional<QString>* Field(const Frame& object) {
        const std::string& name = object.name;
        const auto pick = [&name](std::initializer_list<std::pair<const char*, std::optional<QString>*>> fields)
            -> std::optional<QString>* {
            for (const auto& [member, field] : fields)
                if (name == member)
                    return field;
            return nullptr;
        };
        switch (object.kind) {
        case Slot::Manifest:
            return pick({{"version", &manifest_.version}, {"desc", &manifest_.desc}, {"data", &manifest_.data},
                         {"dataurl", &manifest_.dataurl}, {"url", &manifest_.url}, {"md5", &manifest_.md5},
                         {"clientSha256Windows", &manifest_.clientSha256Windows},
                         {"clientSha256MacOS", &manifest_.clientSha256MacOS}});
        case Slot::HistoryEntry:
            return pick({{"version", &entry_.version}, {"data", &entry_.data}, {"dataurl", &entry_.dataurl},
                         {"md5", &entry_.md5}, {"clientSha256Windows", &entry_.clientSha256Windows},
                         {"clientSha256MacOS", &entry_.clientSha256MacOS}});
        // on_object_begin opens frames for three kinds only, so a notice is what remains.
        default:
            return pick({{"type", &notice_.type}, {"title", &notice_.title}, {"content", &notice_.content},
                         {"time", &notice_.time}});
        }
    }

    // True lets the parser go on past a skipped value; otherwise WrongType records the message and
    // its false stops the parse.
    bool Scalar(json::error_code& ec) { return skipped_ > 0 || Next() == Slot::Skip || WrongType(ec); }

    bool WrongType(json::error_code& ec) {
        switch (Next()) {
        case Slot::Manifest:
            error_ = "The version manifest must be a JSON object.";
            break;
        case Slot::Notices:
            error_ = "The notices must be a JSON array.";
            break;
        case Slot::History:
            error_ = "The JSON member \"history\" must be an array.";
            break;
        case Slot::HistoryEntry:
            error_ = "A \"history\" entry must be a JSON object.";
            break;
        case Slot::Notice:
            error_ = "A notice must be a JSON object.";
            break;
        default:
            // Skipped values never get here and the root is never text, so a frame is open and
            // holds the member's name.
            error_ = "The JSON member \"" + stack_.back().name + "\" must be a string.";
            break;
        }
        // The parser needs some error set when a handler returns false; the caller sees error_
        // instead, which Read checks first.
        ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        return false;
    }

    Slot root_;
    std::vector<Frame> stack_;
    int skipped_ = 0;  // depth inside a skipped member's value
    std::string key_, text_;
    std::string error_;
    bool manifestPresent_ = false;
    VersionInfo::Fields manifest_;
    HistoryVersionInfo::Fields entry_;
    AnnouncementInfo::Fields notice_;
    QList<std::optional<AnnouncementInfo>> notices_;
};

// Reads exactly one JSON value with nothing but white space around it; comments, trailing
// commas and nesting beyond MaxDepth are rejected (the depth before anything deeper is read).
ContractReader Read(QByteArrayView utf8, Slot root) {
    json::parse_options options;
    options.max_depth = AppJsonSerializerContext::MaxDepth;
    json::basic_parser<ContractReader> parser(options, root);
    json::error_code error;
    // `false` says that no more input follows, so a document cut short is an error. The result is
    // the number of bytes consumed.
    const std::size_t read = parser.write_some(false, utf8.data(), static_cast<std::size_t>(utf8.size()), error);
    if (!parser.handler().Error().empty())
        throw JsonException(parser.handler().Error());
    if (error == json::error::too_deep)
        throw JsonException("The JSON document is nested deeper than 64 levels.");
    if (error)
        throw JsonException("The JSON document is invalid at byte " + std::to_string(read) + ": " + error.message());
    // The parser stops without an error after the first value: for "{}x" it has read 2 of 3 bytes.
    if (read != static_cast<std::size_t>(utf8.size()))
        throw JsonException("The JSON document goes on after its value, at byte " + std::to_string(read) + ".");
    // Moving the reader would leave the frames' field pointers stale, but a finished document has
    // closed every frame.
    return std::move(parser.handler());
}

}  // namespace

// Empty when the document is just null, as only a closed root object sets manifestPresent_.
std::optional<VersionInfo> AppJsonSerializerContext::DeserializeVersionInfo(QByteArrayView utf8) {
    return Read(utf8, Slot::Manifest).Manifest();
}

// A null document gives an empty list, the same as [].
QList<std::optional<AnnouncementInfo>> AppJsonSerializerContext::DeserializeAnnouncements(QByteArrayView utf8) {
    return Read(utf8, Slot::Notices).Notices();
}

}  // namespace TessalineQuillmere::Models
