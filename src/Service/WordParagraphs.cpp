#include "Service/WordParagraphs.h"

namespace TessalineQuillmere::Service::WordParagraphs {

std::vector<Package::Element> Collect(const Package::Element& body) {
    std::vector<Package::Element> paragraphs;
    const pugi::xml_node root = body.Node();
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            // The local name is tested first, so that only paragraphs resolve a prefix.
            const std::string_view name = node.name();
            const Package::Element element(node, body.Owner());
            if ((name == "p" || name.ends_with(":p")) && element.NamespaceUri() == Package::Ns::Word)
                paragraphs.push_back(element);
            if (const pugi::xml_node child = node.first_child()) {
                node = child;
                continue;
            }
        }
        node = NextAfterSubtree(root, node);
    }
    return paragraphs;
}

}  // namespace TessalineQuillmere::Service::WordParagraphs
