#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "Package/XmlElement.h"

namespace TessalineQuillmere::Package {

// One XML part, parsed so that writing it back changes nothing that was not edited:
// whitespace-only text, comments, processing instructions and the XML declaration stay,
// no indentation is added, and the part keeps the encoding it came in.
class XmlDocument {
public:
    // Throws PackageError when the bytes are not well-formed XML or declare a DOCTYPE
    // (entity declarations are never expanded, a part with any DOCTYPE is refused).
    XmlDocument(std::string partName, std::string bytes);
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    const std::string& PartName() const { return partName_; }
    Element Root();

    std::string Serialize() const;
    std::string Serialize(const pugi::xml_node& node) const;

    // Set by whoever edits the tree, so that only edited parts are written back.
    void MarkChanged() { changed_ = true; }
    bool IsChanged() const { return changed_; }
    bool DeclarationsOnRootOnly() const { return declarationsOnRootOnly_; }

    // Namespace resolution for the elements of this part.
    std::string_view ResolvePrefix(pugi::xml_node element, std::string_view prefix) const;
    // A non-empty prefix bound to the URI at this element, declaring one on it if needed.
    std::string PrefixForAttribute(pugi::xml_node element, std::string_view namespaceUri);
    // Records that a declaration was added below the root after parsing.
    void NoteDeclarationBelowRoot();
    // Every edit that removes or moves elements says so here (what was learnt about the
    // scopes of the old elements no longer holds).
    void NoteTreeEdited();

private:
    std::string_view ResolveInScope(pugi::xml_node element, std::string_view prefix) const;
    // The element itself or its nearest ancestor that declares a namespace, or null.
    pugi::xml_node NearestDeclaring(pugi::xml_node element) const;

    std::string partName_;
    std::string buffer_;  // parsed in place: the tree's names and texts point into it
    pugi::xml_document document_;
    pugi::xml_encoding encoding_ = pugi::encoding_utf8;
    std::optional<std::string> prolog_;
    bool changed_ = false;
    // While every declaration sits on the root element, one map resolves every prefix;
    // a declaration anywhere below it switches to walking the ancestors of each element.
    bool declarationsOnRootOnly_ = true;
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> rootPrefixes_;
    // Otherwise each element with children learns its nearest declaring element once, so that
    // a prefix costs a walk over the declaring elements around it, not over every ancestor.
    mutable std::unordered_map<pugi::xml_node_struct*, pugi::xml_node_struct*> declaringScopes_;
    mutable std::vector<pugi::xml_node_struct*> scopePath_;
};

}  // namespace TessalineQuillmere::Package
