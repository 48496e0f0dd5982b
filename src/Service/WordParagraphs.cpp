#include "Service/WordParagraphs.h"

#include "Package/PackageError.h"
#include "Package/XmlDocument.h"

namespace TessalineQuillmere::Service::WordParagraphs {

namespace {

// Deeper than any document nests (a table in a text box in a table nests a few dozen), and
// shallow enough that every walk over a paragraph, up or down, stays cheap.
constexpr size_t MaxElementDepth = 1000;

}  // namespace

std::vector<Package::Element> Collect(const Package::Element& body) {
    std::vector<Package::Element> paragraphs;
    const pugi::xml_node root = body.Node();
    pugi::xml_node node = root.first_child();
    size_t depth = 1;  // of the node below the body
    while (node) {
        if (node.type() == pugi::node_element) {
            if (depth > MaxElementDepth)
                throw Package::PackageError("The Word document nests its elements more than " +
                                            std::to_string(MaxElementDepth) + " deep, deeper than this program reads.");
            // The local name is tested first, so that only paragraphs resolve a prefix.
            const std::string_view name = node.name();
            const Package::Element element(node, body.Owner());
            if ((name == "p" || name.ends_with(":p")) && element.NamespaceUri() == Package::Ns::Word)
                paragraphs.push_back(element);
            if (const pugi::xml_node child = node.first_child()) {
                node = child;
                ++depth;
                continue;
            }
        }
        node = NextAfterSubtree(root, node, &depth);
    }
    return paragraphs;
}

TextRole TextRoles::Of(const Package::Element& element) {
    if (!element.Owner()->DeclarationsOnRootOnly())
        return TextRoleOf(element, element.LocalName());
    const std::string_view name = element.Node().name();
    if (const auto found = roles_.find(name); found != roles_.end())
        return found->second;
    return roles_.emplace(std::string(name), TextRoleOf(element, element.LocalName())).first->second;
}

}  // namespace TessalineQuillmere::Service::WordParagraphs
