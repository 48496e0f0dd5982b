#include "Package/XmlDocument.h"

#include <cstring>

#include "Package/Namespaces.h"
#include "Package/PackageError.h"

namespace TessalineQuillmere::Package {

namespace {

// Everything the parser can keep is kept; attribute values are taken literally so that
// writing them back gives the same characters.
constexpr unsigned ParseFlags = (pugi::parse_default & ~pugi::parse_wconv_attribute) | pugi::parse_ws_pcdata |
                                pugi::parse_declaration | pugi::parse_doctype | pugi::parse_comments |
                                pugi::parse_pi;

// The prefix an xmlns attribute declares ("" for the default namespace), or null when
// the attribute is not a declaration.
const char* DeclaredPrefix(const char* attributeName) {
    if (std::strncmp(attributeName, "xmlns", 5) != 0)
        return nullptr;
    if (attributeName[5] == '\0')
        return attributeName + 5;
    return attributeName[5] == ':' ? attributeName + 6 : nullptr;
}

struct StringWriter : pugi::xml_writer {
    std::string& out;
    explicit StringWriter(std::string& target) : out(target) {}
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

XmlDocument::XmlDocument(std::string partName, const std::string& bytes) : partName_(std::move(partName)) {
    const pugi::xml_parse_result result =
        document_.load_buffer(bytes.data(), bytes.size(), ParseFlags, pugi::encoding_auto);
    if (!result)
        throw PackageError("The part \"" + partName_ + "\" is not well-formed XML (" + result.description() +
                           " at byte " + std::to_string(result.offset) + ").");
    encoding_ = result.encoding;
    for (pugi::xml_node node = document_.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype)
            throw PackageError("The part \"" + partName_ +
                               "\" contains a DOCTYPE declaration, which a Word document never has.");
    }

    const pugi::xml_node root = document_.document_element();
    // The bytes before the root element (declaration, line break, comments) are written
    // back verbatim; the parser would drop the white space between them.
    const ptrdiff_t rootOffset = root.offset_debug();
    if (encoding_ == pugi::encoding_utf8 && rootOffset > 0 && bytes[rootOffset - 1] == '<' &&
        bytes.compare(rootOffset, std::strlen(root.name()), root.name()) == 0)
        prolog_ = bytes.substr(0, rootOffset - 1);
    const auto noteDeclarations = [&](pugi::xml_node node) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            const char* prefix = DeclaredPrefix(attribute.name());
            if (prefix && node == root)
                rootPrefixes_[prefix] = attribute.value();
            else if (prefix)
                declarationsOnRootOnly_ = false;
        }
    };
    noteDeclarations(root);
    for (Element element : Root().Descendants()) {
        noteDeclarations(element.Node());
        if (!declarationsOnRootOnly_)
            break;
    }
}

Element XmlDocument::Root() {
    return {document_.document_element(), this};
}

std::string XmlDocument::Serialize() const {
    std::string out;
    StringWriter writer(out);
    if (!prolog_) {
        // The parsed declaration is a node of its own; no second one is added.
        document_.save(writer, "", pugi::format_raw | pugi::format_no_declaration, encoding_);
        return out;
    }
    out = *prolog_;
    for (pugi::xml_node node = document_.document_element(); node; node = node.next_sibling())
        node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return out;
}

std::string XmlDocument::Serialize(const pugi::xml_node& node) const {
    std::string out;
    StringWriter writer(out);
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return out;
}

std::string_view XmlDocument::ResolvePrefix(pugi::xml_node element, std::string_view prefix) const {
    if (prefix == "xml")
        return Ns::Xml;
    if (!declarationsOnRootOnly_)
        return ResolveInScope(element, prefix);
    const auto found = rootPrefixes_.find(std::string(prefix));
    return found == rootPrefixes_.end() ? std::string_view() : std::string_view(found->second);
}

std::string_view XmlDocument::ResolveInScope(pugi::xml_node element, std::string_view prefix) const {
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            const char* declared = DeclaredPrefix(attribute.name());
            if (declared && prefix == declared)
                return attribute.value();
        }
    }
    return {};
}

std::string XmlDocument::PrefixForAttribute(pugi::xml_node element, std::string_view namespaceUri) {
    if (namespaceUri == Ns::Xml)
        return "xml";
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            const char* declared = DeclaredPrefix(attribute.name());
            if (declared && *declared && namespaceUri == attribute.value() &&
                ResolvePrefix(element, declared) == namespaceUri)
                return declared;
        }
    }
    // Bound only as the default namespace (or not at all): declare a prefix of our own.
    std::string prefix = "w";
    for (int n = 1; !ResolvePrefix(element, prefix).empty(); ++n)
        prefix = "w" + std::to_string(n);
    element.append_attribute(("xmlns:" + prefix).c_str()).set_value(std::string(namespaceUri).c_str());
    NoteDeclarationBelowRoot();
    return prefix;
}

void XmlDocument::NoteDeclarationBelowRoot() {
    declarationsOnRootOnly_ = false;
}

}  // namespace TessalineQuillmere::Package
