#include "Models/AppJsonSerializerContext.h"

#include <string>

#include <nlohmann/json.hpp>

namespace TessalineQuillmere::Models {
namespace {

using Json = nlohmann::json;

struct TooDeep {};

// Parses exactly one JSON value; comments, trailing commas, trailing content and nesting
// beyond MaxDepth are rejected. The depth check stops the parser early, so a hostile
// document of a million brackets costs nothing.
Json Parse(QByteArrayView utf8) {
    const auto limitDepth = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= AppJsonSerializerContext::MaxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(utf8.begin(), utf8.end(), limitDepth, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const TooDeep&) {
        throw JsonException("The JSON document is nested deeper than 64 levels.");
    } catch (const Json::exception& e) {
        throw JsonException(std::string("The JSON document is invalid: ") + e.what());
    }
}

const Json* Member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> Text(const Json& object, const char* name) {
    const Json* value = Member(object, name);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw JsonException(std::string("The JSON member \"") + name + "\" must be a string.");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

void RequireObject(const Json& value, const char* what) {
    if (!value.is_object())
        throw JsonException(std::string(what) + " must be a JSON object.");
}

std::optional<HistoryVersionInfo> ToHistory(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    RequireObject(value, "A \"history\" entry");
    return HistoryVersionInfo({
        .version = Text(value, "version"),
        .data = Text(value, "data"),
        .dataurl = Text(value, "dataurl"),
        .md5 = Text(value, "md5"),
        .clientSha256Windows = Text(value, "clientSha256Windows"),
        .clientSha256MacOS = Text(value, "clientSha256MacOS"),
    });
}

std::optional<VersionInfo::History> ToHistoryList(const Json& object) {
    const Json* value = Member(object, "history");
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        throw JsonException("The JSON member \"history\" must be an array.");
    VersionInfo::History history;
    history.reserve(static_cast<qsizetype>(value->size()));
    for (const Json& element : *value)
        history.append(ToHistory(element));
    return history;
}

std::optional<AnnouncementInfo> ToAnnouncement(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    RequireObject(value, "A notice");
    return AnnouncementInfo({
        .type = Text(value, "type"),
        .title = Text(value, "title"),
        .content = Text(value, "content"),
        .time = Text(value, "time"),
    });
}

}  // namespace

std::optional<VersionInfo> AppJsonSerializerContext::DeserializeVersionInfo(QByteArrayView utf8) {
    const Json document = Parse(utf8);
    if (document.is_null())
        return std::nullopt;
    RequireObject(document, "The version manifest");
    return VersionInfo({
        .version = Text(document, "version"),
        .desc = Text(document, "desc"),
        .data = Text(document, "data"),
        .dataurl = Text(document, "dataurl"),
        .url = Text(document, "url"),
        .md5 = Text(document, "md5"),
        .history = ToHistoryList(document),
        .clientSha256Windows = Text(document, "clientSha256Windows"),
        .clientSha256MacOS = Text(document, "clientSha256MacOS"),
    });
}

QList<std::optional<AnnouncementInfo>> AppJsonSerializerContext::DeserializeAnnouncements(QByteArrayView utf8) {
    const Json document = Parse(utf8);
    QList<std::optional<AnnouncementInfo>> notices;
    if (document.is_null())
        return notices;
    if (!document.is_array())
        throw JsonException("The notices must be a JSON array.");
    notices.reserve(static_cast<qsizetype>(document.size()));
    for (const Json& element : document)
        notices.append(ToAnnouncement(element));
    return notices;
}

}  // namespace TessalineQuillmere::Models
