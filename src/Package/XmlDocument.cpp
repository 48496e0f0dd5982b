#include "Package/XmlDocument.h"

#include <cstring>
#include <set>

#include <QStringEncoder>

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

// The writer leaves a carriage return in text as it is, and every reader turns a raw one
// into a line feed: text that held one (read from "&#xD;") is given the reference back.
// Markup never holds a raw "<" in text or attribute values, so a "<" opens a tag, and
// comments, processing instructions and CDATA sections are copied verbatim.
void EscapeCarriageReturns(std::string& xml, size_t from) {
    if (xml.find('\r', from) == std::string::npos)
        return;
    std::string escaped = xml.substr(0, from);
    escaped.reserve(xml.size() + 64);
    size_t at = from;
    while (at < xml.size()) {
        const char c = xml[at];
        if (c == '\r') {
            escaped += "&#13;";
            ++at;
            continue;
        }
        std::string_view end;
        if (c == '<') {
            const std::string_view rest = std::string_view(xml).substr(at);
            end = rest.starts_with("<?") ? "?>" : rest.starts_with("<!--") ? "-->"
                : rest.starts_with("<![CDATA[") ? "]]>" : "";
        }
        if (end.empty()) {
            escaped += c;
            ++at;
            continue;
        }
        const size_t found = xml.find(end, at + 2);
        const size_t stop = found == std::string::npos ? xml.size() : found + end.size();
        escaped.append(xml, at, stop - at);
        at = stop;
    }
    xml = std::move(escaped);
}

// UTF-8 output in the encoding the part came in; UTF-16 and UTF-32 begin with their
// byte-order mark, as a reader needs it to tell the byte order.
std::string Encode(const std::string& utf8, pugi::xml_encoding encoding) {
    QStringConverter::Encoding target;
    switch (encoding) {
    case pugi::encoding_utf16_le: target = QStringConverter::Utf16LE; break;
    case pugi::encoding_utf16_be: target = QStringConverter::Utf16BE; break;
    case pugi::encoding_utf32_le: target = QStringConverter::Utf32LE; break;
    case pugi::encoding_utf32_be: target = QStringConverter::Utf32BE; break;
    case pugi::encoding_latin1: target = QStringConverter::Latin1; break;
    default: return utf8;
    }
    const bool bom = target != QStringConverter::Latin1;
    QStringEncoder encoder(target, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    const QByteArray bytes = encoder(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    return bytes.toStdString();
}

// Length of what comes before the root element of a UTF-8 part: declaration, comments,
// processing instructions and the white space between them.
std::optional<size_t> PrologLength(const std::string& bytes) {
    size_t at = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while ((at = bytes.find('<', at)) != std::string::npos) {
        if (at + 1 >= bytes.size())
            return std::nullopt;
        const char next = bytes[at + 1];
        if (next == '?') {
            at = bytes.find("?>", at);
        } else if (bytes.compare(at, 4, "<!--") == 0) {
            at = bytes.find("-->", at);
        } else if (next == '!' || next == '\0') {
            return std::nullopt;  // a DOCTYPE (refused below) or not UTF-8 at all
        } else {
            return at;
        }
        if (at == std::string::npos)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

XmlDocument::XmlDocument(std::string partName, std::string bytes)
    : partName_(std::move(partName)), buffer_(std::move(bytes)) {
    // The text before the root is kept verbatim (the parser would drop the white space
    // between its pieces); it is taken before the buffer is parsed in place.
    if (const auto length = PrologLength(buffer_))
        prolog_ = buffer_.substr(0, *length);
    // Counted in the raw text: when the root holds every "xmlns" of the part, no element
    // below it declares anything and the tree need not be walked to know it.
    size_t xmlnsMentions = 0;
    for (size_t at = buffer_.find("xmlns"); at != std::string::npos; at = buffer_.find("xmlns", at + 5))
        ++xmlnsMentions;
    const pugi::xml_parse_result result =
        document_.load_buffer_inplace(buffer_.data(), buffer_.size(), ParseFlags, pugi::encoding_auto);
    if (!result)
        throw PackageError("The part \"" + partName_ + "\" is not well-formed XML (" + result.description() +
                           " at byte " + std::to_string(result.offset) + ").");
    encoding_ = result.encoding;
    for (pugi::xml_node node = document_.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype)
            throw PackageError("The part \"" + partName_ +
                               "\" contains a DOCTYPE declaration, which a Word document never has.");
    }

    if (encoding_ != pugi::encoding_utf8)
        prolog_.reset();
    const pugi::xml_node root = document_.document_element();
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
    if (encoding_ == pugi::encoding_utf8 && xmlnsMentions == rootPrefixes_.size())
        return;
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
    out.reserve(buffer_.size() + buffer_.size() / 4);
    StringWriter writer(out);
    if (!prolog_) {
        // The parsed declaration is a node of its own; no second one is added.
        document_.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        EscapeCarriageReturns(out, 0);
        return Encode(out, encoding_);
    }
    out += *prolog_;
    for (pugi::xml_node node = document_.document_element(); node; node = node.next_sibling())
        node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    EscapeCarriageReturns(out, prolog_->size());
    return out;
}

std::string XmlDocument::Serialize(const pugi::xml_node& node) const {
    std::string out;
    StringWriter writer(out);
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    EscapeCarriageReturns(out, 0);
    return out;
}

std::string_view XmlDocument::ResolvePrefix(pugi::xml_node element, std::string_view prefix) const {
    if (prefix == "xml")
        return Ns::Xml;
    if (!declarationsOnRootOnly_)
        return ResolveInScope(element, prefix);
    const auto found = rootPrefixes_.find(prefix);
    return found == rootPrefixes_.end() ? std::string_view() : std::string_view(found->second);
}

std::string_view XmlDocument::ResolveInScope(pugi::xml_node element, std::string_view prefix) const {
    for (pugi::xml_node scope = NearestDeclaring(element); scope; scope = NearestDeclaring(scope.parent())) {
        for (pugi::xml_attribute attribute : scope.attributes()) {
            const char* declared = DeclaredPrefix(attribute.name());
            if (declared && prefix == declared)
                return attribute.value();
        }
    }
    return {};
}

pugi::xml_node XmlDocument::NearestDeclaring(pugi::xml_node element) const {
    const auto declares = [](pugi::xml_node node) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            if (DeclaredPrefix(attribute.name()))
                return true;
        }
        return false;
    };
    // Kept for elements with children only: a leaf asks its parent, whose answer is kept.
    pugi::xml_node found;
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        if (declares(node)) {
            found = node;
            break;
        }
        if (!node.first_child())
            continue;
        if (const auto known = declaringScopes_.find(node.internal_object()); known != declaringScopes_.end()) {
            found = pugi::xml_node(known->second);
            break;
        }
        scopePath_.push_back(node.internal_object());
    }
    for (pugi::xml_node_struct* node : scopePath_)
        declaringScopes_.emplace(node, found.internal_object());
    scopePath_.clear();
    return found;
}

void XmlDocument::NoteTreeEdited() {
    if (!declaringScopes_.empty())
        declaringScopes_ = {};
}

std::string XmlDocument::PrefixForAttribute(pugi::xml_node element, std::string_view namespaceUri) {
    if (namespaceUri == Ns::Xml)
        return "xml";
    const std::string_view ownPrefix = Element(element, this).Prefix();
    if (!ownPrefix.empty() && ResolvePrefix(element, ownPrefix) == namespaceUri)
        return std::string(ownPrefix);
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            const char* declared = DeclaredPrefix(attribute.name());
            if (declared && *declared && namespaceUri == attribute.value() &&
                ResolvePrefix(element, declared) == namespaceUri)
                return declared;
        }
    }
    // Bound only as the default namespace (or not at all): declare a prefix of our own, one
    // that no name at or below the element uses undeclared (it would move them into this
    // namespace).
    std::set<std::string, std::less<>> used;
    const auto notePrefix = [&used](std::string_view name) {
        if (const size_t colon = name.find(':'); colon != std::string_view::npos)
            used.emplace(name.substr(0, colon));
    };
    const auto note = [&notePrefix](pugi::xml_node node) {
        notePrefix(node.name());
        for (const pugi::xml_attribute attribute : node.attributes())
            notePrefix(attribute.name());
    };
    note(element);
    for (const Element descendant : Element(element, this).Descendants())
        note(descendant.Node());
    std::string prefix = "w";
    for (int n = 1; !ResolvePrefix(element, prefix).empty() || used.contains(prefix); ++n)
        prefix = "w" + std::to_string(n);
    element.append_attribute(("xmlns:" + prefix).c_str()).set_value(std::string(namespaceUri).c_str());
    NoteDeclarationBelowRoot();
    return prefix;
}

void XmlDocument::NoteDeclarationBelowRoot() {
    declarationsOnRootOnly_ = false;
    NoteTreeEdited();
}

}  // namespace TessalineQuillmere::Package
