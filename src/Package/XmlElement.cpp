/*
 * Reads, walks and edits the elements of a parsed part through light handles, each a pugixml node
 * with its owning XmlDocument. Names are split at the colon here, while the owner turns prefixes
 * into namespace URIs and remembers which ancestors declare them. Edits that remove nodes or add
 * declarations therefore tell the owner, or it would answer from stale scopes. No edit here calls
 * MarkChanged; that is left to the caller.
 */
#include "Package/XmlElement.h"

#include <cstring>
#include <set>

#include "Package/XmlDocument.h"

namespace TessalineQuillmere::Package {

namespace {

std::string_view LocalPart(const char* qualifiedName) {
    const char* colon = std::strchr(qualifiedName, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(qualifiedName);
}

std::string_view PrefixPart(const char* qualifiedName) {
    const char* colon = std::strchr(qualifiedName, ':');
    return colon ? std::string_view(qualifiedName, colon - qualifiedName) : std::string_view();
}

// The sixth character decides: "xmlns" and "xmlns:w" declare, "xmlnsx" does not. It is read only
// after five matches, so it is at worst the closing NUL.
bool IsDeclaration(const char* attributeName) {
    return std::strncmp(attributeName, "xmlns", 5) == 0 && (attributeName[5] == '\0' || attributeName[5] == ':');
}

bool IsText(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Pre-order successor of a node inside the subtree of root, or null at its end.
pugi::xml_node NextNodeInOrder(pugi::xml_node root, pugi::xml_node node) {
    if (pugi::xml_node child = node.first_child())
        return child;
    // Climbs until a node has a next sibling, but not above root, so the walk never strays into
    // what follows the subtree.
    while (node != root && !node.next_sibling())
        node = node.parent();
    return node == root ? pugi::xml_node() : node.next_sibling();
}

// With a and c under root and b inside a, starting at a gives c without visiting b. Text and
// comments on the way are passed over by the outer loop, which climbs again when they come last.
pugi::xml_node NextElementAfterSubtree(pugi::xml_node root, pugi::xml_node node) {
    do {
        while (node != root && !node.next_sibling())
            node = node.parent();
        if (node == root)
            return {};
        node = node.next_sibling();
    } while (node.type() != pugi::node_element);
    return node;
}

pugi::xml_node NextElementInOrder(pugi::xml_node root, pugi::xml_node node) {
    do
        node = NextNodeInOrder(root, node);
    while (node && node.type() != pugi::node_element);
    return node;
}

// Values are C strings in the tree: a value ends at its first NUL, as it always has.
std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

std::string Qualified(std::string_view prefix, std::string_view localName) {
    std::string name;
    if (!prefix.empty())
        name.append(prefix).append(":");
    return name.append(localName);
}

}  // namespace

std::string_view Element::LocalName() const {
    return *this ? LocalPart(node_.name()) : std::string_view();
}

std::string_view Element::Prefix() const {
    return *this ? PrefixPart(node_.name()) : std::string_view();
}

std::string_view Element::NamespaceUri() const {
    return *this ? owner_->ResolvePrefix(node_, Prefix()) : std::string_view();
}

bool Element::Is(std::string_view namespaceUri, std::string_view localName) const {
    return *this && LocalName() == localName && NamespaceUri() == namespaceUri;
}

// The root element's parent is the document node, which is no element, so the root gives null.
Element Element::Parent() const {
    const pugi::xml_node parent = node_.parent();
    return parent.type() == pugi::node_element ? Element(parent, owner_) : Element();
}

Element Element::FirstChild() const {
    for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            return {child, owner_};
    }
    return {};
}

Element Element::NextSibling() const {
    for (pugi::xml_node sibling = node_.next_sibling(); sibling; sibling = sibling.next_sibling()) {
        if (sibling.type() == pugi::node_element)
            return {sibling, owner_};
    }
    return {};
}

Element Element::Child(std::string_view namespaceUri, std::string_view localName) const {
    for (Element child = FirstChild(); child; child = child.NextSibling()) {
        if (child.Is(namespaceUri, localName))
            return child;
    }
    return {};
}

std::optional<std::string_view> Element::Attribute(std::string_view namespaceUri, std::string_view localName) const {
    for (pugi::xml_attribute attribute : node_.attributes()) {
        const char* name = attribute.name();
        // A declaration such as xmlns:w has the local part "w" and would otherwise pass for an
        // attribute of that name.
        if (LocalPart(name) != localName || IsDeclaration(name))
            continue;
        const std::string_view prefix = PrefixPart(name);
        // An unprefixed attribute is in no namespace even where a default namespace is in force,
        // so an empty prefix must not be resolved as it is for elements.
        const bool matches = namespaceUri.empty() ? prefix.empty()
                                                  : !prefix.empty() && owner_->ResolvePrefix(node_, prefix) == namespaceUri;
        if (matches)
            return std::string_view(attribute.value());
    }
    return std::nullopt;
}

void Element::SetAttribute(std::string_view namespaceUri, std::string_view localName, std::string_view value) {
    value = UpToNul(value);
    for (pugi::xml_attribute attribute : node_.attributes()) {
        const char* name = attribute.name();
        if (LocalPart(name) != localName || IsDeclaration(name))
            continue;
        const std::string_view prefix = PrefixPart(name);
        if (namespaceUri.empty() ? prefix.empty() : owner_->ResolvePrefix(node_, prefix) == namespaceUri) {
            attribute.set_value(value.data(), value.size());
            return;
        }
    }
    // The prefix is settled first, since PrefixForAttribute may itself append an xmlns declaration
    // to this element.
    const std::string prefix = namespaceUri.empty() ? std::string() : owner_->PrefixForAttribute(node_, namespaceUri);
    node_.append_attribute(Qualified(prefix, localName).c_str()).set_value(value.data(), value.size());
}

// For the text x, a child element holding y, then the text z, this gives "xz" and InnerText gives
// "xyz".
std::string Element::Text() const {
    std::string text;
    for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
        if (IsText(child))
            text += child.value();
    }
    return text;
}

std::string Element::InnerText() const {
    std::string text;
    for (pugi::xml_node node = NextNodeInOrder(node_, node_); node; node = NextNodeInOrder(node_, node)) {
        if (IsText(node))
            text += node.value();
    }
    return text;
}

// Replaces the whole content, child elements included, so handles to them are dead afterwards. The
// owner forgets its scopes first because they are keyed by the nodes about to be freed. An empty
// text still leaves one empty text node.
void Element::SetText(std::string_view text) {
    if (node_.first_child())
        owner_->NoteTreeEdited();
    while (pugi::xml_node child = node_.first_child())
        node_.remove_child(child);
    text = UpToNul(text);
    node_.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
}

Element Element::AppendChild(std::string_view localName) {
    return {node_.append_child(Qualified(Prefix(), localName).c_str()), owner_};
}

Element Element::AppendChild(std::string_view namespaceUri, std::string_view localName) {
    if (NamespaceUri() == namespaceUri)
        return AppendChild(localName);
    return {node_.append_child(Qualified(owner_->PrefixForAttribute(node_, namespaceUri), localName).c_str()), owner_};
}

// The element given as before must be a direct child of this one; otherwise pugixml inserts
// nothing and the returned handle is null.
Element Element::InsertChildBefore(std::string_view localName, const Element& before) {
    return {node_.insert_child_before(Qualified(Prefix(), localName).c_str(), before.node_), owner_};
}

Element Element::AppendCopy(const Element& source) {
    pugi::xml_node copy = node_.append_copy(source.node_);
    if (owner_->DeclarationsOnRootOnly())
        return {copy, owner_};  // every prefix means the same everywhere
    // Prefixes the copy uses, and those it declares itself.
    std::set<std::string, std::less<>> used;
    std::set<std::string, std::less<>> declared;
    const auto note = [&](pugi::xml_node element) {
        used.emplace(PrefixPart(element.name()));
        for (pugi::xml_attribute attribute : element.attributes()) {
            const char* name = attribute.name();
            if (IsDeclaration(name))
                declared.emplace(name[5] == ':' ? name + 6 : "");
            else if (!PrefixPart(name).empty())
                used.emplace(PrefixPart(name));
        }
    };
    // The copy is noted by itself because the walk below starts after the node it is given.
    note(copy);
    for (pugi::xml_node node = NextElementInOrder(copy, copy); node; node = NextElementInOrder(copy, node))
        note(node);
    for (const std::string& prefix : used) {
        if (prefix == "xml" || declared.contains(prefix))
            continue;
        const std::string_view wanted = owner_->ResolvePrefix(source.node_, prefix);
        // If "a" means X at the source but Y or nothing here, the copy gets xmlns:a="X"; a prefix
        // with the same meaning in both places is left alone.
        if (wanted.empty() || owner_->ResolvePrefix(copy, prefix) == wanted)
            continue;
        copy.append_attribute(prefix.empty() ? "xmlns" : ("xmlns:" + prefix).c_str())
            .set_value(std::string(wanted).c_str());
        // The comparison above may have made the owner learn a scope for the copy; this drops it,
        // so that the new declaration is seen from the next prefix on.
        owner_->NoteDeclarationBelowRoot();
    }
    return {copy, owner_};
}

// Needs a non-null handle, which is null afterwards; other handles or iterators to the element or
// its content must not be used again.
void Element::Remove() {
    owner_->NoteTreeEdited();
    node_.parent().remove_child(node_);
    node_ = {};
}

std::string Element::OuterXml() const {
    return *this ? owner_->Serialize(node_) : std::string();
}

Element::DescendantIterator::DescendantIterator(pugi::xml_node root, pugi::xml_node current, XmlDocument* owner)
    : root_(root), current_(current), owner_(owner) {}

// Not to be called at the end: the climb stops only at the root or at a node with a next sibling,
// and a null node reaches neither.
Element::DescendantIterator& Element::DescendantIterator::operator++() {
    current_ = NextElementInOrder(root_, current_);
    return *this;
}

// Takes the place of ++ for one step; using both would also pass over the element landed on.
Element::DescendantIterator& Element::DescendantIterator::SkipChildren() {
    current_ = NextElementAfterSubtree(root_, current_);
    return *this;
}

Element::DescendantRange Element::Descendants() const {
    if (!*this)
        return {};
    // A walk that runs out yields a null node, which equals the default-constructed end because
    // only the current nodes are compared.
    return {DescendantIterator(node_, NextElementInOrder(node_, node_), owner_)};
}

}  // namespace TessalineQuillmere::Package
