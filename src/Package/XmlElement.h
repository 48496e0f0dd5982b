#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace TessalineQuillmere::Package {

class XmlDocument;

// A handle to one element of a parsed part. Names are given as (namespace URI, local
// name); the prefixes a document declares are resolved by the owning XmlDocument, at any
// depth. A default-constructed handle is null and every query on it is empty.
class Element {
public:
    Element() = default;
    Element(pugi::xml_node node, XmlDocument* owner) : node_(node), owner_(owner) {}

    explicit operator bool() const { return node_.type() == pugi::node_element; }
    bool operator==(const Element& other) const { return node_ == other.node_; }

    std::string_view LocalName() const;
    std::string_view Prefix() const;
    std::string_view NamespaceUri() const;
    bool Is(std::string_view namespaceUri, std::string_view localName) const;

    Element Parent() const;
    Element FirstChild() const;
    Element NextSibling() const;
    // The first direct child with this name, or null.
    Element Child(std::string_view namespaceUri, std::string_view localName) const;

    // Value of the attribute with this name; an empty URI means an unprefixed attribute.
    std::optional<std::string_view> Attribute(std::string_view namespaceUri, std::string_view localName) const;
    void SetAttribute(std::string_view namespaceUri, std::string_view localName, std::string_view value);

    // Character data of the element's own text children, and of all its descendants.
    std::string Text() const;
    std::string InnerText() const;
    void SetText(std::string_view text);

    // New children in this element's own namespace, written with its own prefix.
    Element AppendChild(std::string_view localName);
    // A new last child in the given namespace, under a prefix bound to it here (declared on
    // this element when none is).
    Element AppendChild(std::string_view namespaceUri, std::string_view localName);
    Element InsertChildBefore(std::string_view localName, const Element& before);
    // A deep copy of another element (of the same part) as the last child; namespace
    // declarations that the copy needs and that are not in scope here are added to it.
    Element AppendCopy(const Element& source);
    void Remove();

    // The element and its content as it will be written.
    std::string OuterXml() const;

    pugi::xml_node Node() const { return node_; }
    XmlDocument* Owner() const { return owner_; }

    // Every element below this one, in document order (pre-order), not including itself.
    class DescendantIterator {
    public:
        DescendantIterator() = default;
        DescendantIterator(pugi::xml_node root, pugi::xml_node current, XmlDocument* owner);
        Element operator*() const { return {current_, owner_}; }
        DescendantIterator& operator++();
        // Moves on to the first element after the current one's subtree.
        DescendantIterator& SkipChildren();
        bool operator==(const DescendantIterator& other) const { return current_ == other.current_; }

    private:
        pugi::xml_node root_;
        pugi::xml_node current_;
        XmlDocument* owner_ = nullptr;
    };
    struct DescendantRange {
        DescendantIterator first;
        DescendantIterator begin() const { return first; }
        DescendantIterator end() const { return {}; }
    };
    DescendantRange Descendants() const;

private:
    pugi::xml_node node_;
    XmlDocument* owner_ = nullptr;
};

}  // namespace TessalineQuillmere::Package
