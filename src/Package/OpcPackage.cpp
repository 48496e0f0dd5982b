/*
 * Finds, parses and writes back the parts of an Office Open XML package on top of a ZIP archive.
 * Opening a package reads its content types at once, while other XML parts are parsed when XmlPart
 * is first asked for them. RelatedPart follows relationship files from a source part to a target
 * name, which callers can pass on to XmlPart. The parsed documents stay in a cache that Save walks
 * to put changed ones back into the archive.
 */
#include "Package/OpcPackage.h"

#include <algorithm>
#include <vector>

#include "Package/Namespaces.h"
#include "Package/PackageError.h"

namespace TessalineQuillmere::Package {

namespace {

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through intact.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

// Keeps the trailing slash, so "word/document.xml" gives "word/" and a name can be appended
// directly; a name without a slash gives an empty view. The result points into the caller's text
// and must not outlive it.
std::string_view Folder(std::string_view partName) {
    const size_t slash = partName.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : partName.substr(0, slash + 1);
}

// "word/document.xml" -> "word/_rels/document.xml.rels"; the package's own is "_rels/.rels".
std::string RelationshipsPartName(std::string_view sourcePart) {
    const std::string_view folder = Folder(sourcePart);
    return std::string(folder) + "_rels/" + std::string(sourcePart.substr(folder.size())) + ".rels";
}

// A relationship target resolved against the folder of its source part, with "." and ".."
// segments applied. Empty when the target climbs out of the package.
std::string ResolveTarget(std::string_view sourcePart, std::string_view target) {
    // A leading slash makes the target relative to the package root. Otherwise
    // "../custom/item.xml" from "word/document.xml" joins to "word/../custom/item.xml" and ends as
    // "custom/item.xml".
    std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                                                 : std::string(Folder(sourcePart)) + std::string(target);
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= joined.size()) {
        // A failed find returns npos, which min cuts to the text's length; start then moves past
        // the end and the loop stops after the last segment.
        const size_t end = std::min(joined.find('/', start), joined.size());
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty())
                return {};
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string resolved;
    for (const std::string& segment : segments)
        resolved += (resolved.empty() ? "" : "/") + segment;
    return resolved;
}

}  // namespace

OpcPackage::OpcPackage(ZipArchive archive) : archive_(std::move(archive)) {
    ReadContentTypes();
}

OpcPackage OpcPackage::OpenReadOnly(const QString& path) {
    return OpcPackage(ZipArchive::OpenReadOnly(path));
}

OpcPackage OpcPackage::OpenEditableCopy(const QByteArray& bytes, const QString& path) {
    return OpcPackage(ZipArchive::OpenEditable(bytes, path));
}

// Runs from the constructor, so a file without a valid content type list throws before a package
// object exists. Entries lacking a needed attribute are skipped, and a later duplicate key
// replaces the earlier value.
void OpcPackage::ReadContentTypes() {
    if (!HasPart("[Content_Types].xml"))
        throw PackageError("The file is not a Word document (it has no [Content_Types].xml).");
    Element types = XmlPart("[Content_Types].xml").Root();
    if (!types.Is(Ns::ContentTypes, "Types"))
        throw PackageError("The file is not a Word document (its [Content_Types].xml is not valid).");
    for (Element entry = types.FirstChild(); entry; entry = entry.NextSibling()) {
        const auto contentType = entry.Attribute({}, "ContentType");
        if (!contentType)
            continue;
        if (entry.Is(Ns::ContentTypes, "Default")) {
            if (const auto extension = entry.Attribute({}, "Extension"))
                defaultTypes_[AsciiLower(*extension)] = std::string(*contentType);
        } else if (entry.Is(Ns::ContentTypes, "Override")) {
            // Override names begin with "/", and resolving them against the root turns
            // "/word/document.xml" into "word/document.xml", the form ContentType looks up.
            if (const auto partName = entry.Attribute({}, "PartName"))
                overrideTypes_[AsciiLower(ResolveTarget({}, *partName))] = std::string(*contentType);
        }
    }
}

bool OpcPackage::HasPart(std::string_view partName) const {
    return !partName.empty() && archive_.Locate(partName).has_value();
}

std::string OpcPackage::ContentType(std::string_view partName) const {
    const std::string key = AsciiLower(partName);
    if (const auto found = overrideTypes_.find(key); found != overrideTypes_.end())
        return found->second;
    const size_t dot = key.rfind('.');
    // The dot counts only in the last segment: "a.b/c" has no extension, while "_rels/.rels" has
    // "rels". An unknown type comes back as an empty string.
    if (dot != std::string::npos && key.find('/', dot) == std::string::npos) {
        if (const auto found = defaultTypes_.find(key.substr(dot + 1)); found != defaultTypes_.end())
            return found->second;
    }
    return {};
}

std::optional<std::string> OpcPackage::RelatedPart(std::string_view sourcePart, std::string_view relationshipType) {
    const std::string relationshipsPart =
        sourcePart.empty() ? std::string("_rels/.rels") : RelationshipsPartName(sourcePart);
    if (!HasPart(relationshipsPart))
        return std::nullopt;
    Element relationships = XmlPart(relationshipsPart).Root();
    if (!relationships.Is(Ns::Relationships, "Relationships"))
        return std::nullopt;
    for (Element relationship = relationships.FirstChild(); relationship; relationship = relationship.NextSibling()) {
        // An absent Type compares unequal and is skipped; an absent TargetMode isn't "External",
        // so the relationship counts as internal.
        if (!relationship.Is(Ns::Relationships, "Relationship") ||
            relationship.Attribute({}, "Type") != relationshipType ||
            relationship.Attribute({}, "TargetMode") == std::string_view("External"))
            continue;
        const std::string target = ResolveTarget(sourcePart, relationship.Attribute({}, "Target").value_or(""));
        // A target that is missing, or empty because it left the package, doesn't end the search;
        // the next matching relationship is tried.
        if (HasPart(target))
            return target;
    }
    return std::nullopt;
}

// Names that differ only in ASCII case share one cached document, so edits made through either
// reach the same tree. The map holds pointers, which keeps returned references valid as more parts
// are added.
XmlDocument& OpcPackage::XmlPart(std::string_view partName) {
    const std::string key = AsciiLower(partName);
    if (const auto found = parts_.find(key); found != parts_.end())
        return *found->second;
    const auto index = archive_.Locate(partName);
    if (!index)
        throw PackageError("The Word document has no part \"" + std::string(partName) + "\".");
    // Caching comes last, so a failure while reading or constructing the document leaves no entry
    // behind.
    auto part = std::make_unique<XmlDocument>(std::string(partName), archive_.Read(*index));
    return *parts_.emplace(key, std::move(part)).first->second;
}

QByteArray OpcPackage::Save() {
    for (const auto& [key, part] : parts_) {
        // Unchanged parts are not serialized again. Dereferencing Locate relies on XmlPart having
        // found the name before it cached the part.
        if (part->IsChanged())
            archive_.Replace(*archive_.Locate(part->PartName()), part->Serialize());
    }
    return archive_.Finish();
}

}  // namespace TessalineQuillmere::Package
