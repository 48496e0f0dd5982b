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
    // Per depth: whether the walk is inside a run and outside the run's text boxes.
    std::vector<char> inRun(2, 0);
    // While every declaration sits on the root, the body's own prefix means the main
    // namespace everywhere, and most names need no lookup.
    const bool prefixesFixed = body.Owner()->DeclarationsOnRootOnly();
    const std::string_view wordPrefix = body.Prefix();
    pugi::xml_node node = root.first_child();
    size_t depth = 1;  // of the node below the body
    while (node) {
        if (node.type() == pugi::node_element) {
            if (depth > MaxElementDepth)
                throw Package::PackageError("The Word document nests its elements more than " +
                                            std::to_string(MaxElementDepth) + " deep, deeper than this program reads.");
            // Only a few local names matter; only those resolve a prefix.
            const std::string_view name = node.name();
            const size_t colon = name.find(':');
            const std::string_view localName = name.substr(colon + 1);
            char below = inRun[depth];
            bool descend = true;
            if (localName == "p" || localName == "r" || localName == "t" || localName == "txbxContent" ||
                localName.ends_with("Pr")) {
                const Package::Element element(node, body.Owner());
                const bool word = (prefixesFixed && name.substr(0, colon == name.npos ? 0 : colon) == wordPrefix) ||
                                  element.NamespaceUri() == Package::Ns::Word;
                if (word) {
                    // A paragraph shows only where a reader looks for one: in a run, that is
                    // inside a text box; in properties or a text element, nowhere. One put
                    // elsewhere is no entry, so that a rewrite replacing a run's properties
                    // and text never takes an entry with them.
                    if (localName == "p" && !inRun[depth])
                        paragraphs.push_back(element);
                    else if (localName == "r")
                        below = 1;
                    else if (localName == "txbxContent")
                        below = 0;
                    else if (localName == "t" || localName.ends_with("Pr"))
                        descend = false;
                }
            }
            if (const pugi::xml_node child = node.first_child(); child && descend) {
                node = child;
                ++depth;
                if (inRun.size() <= depth)
                    inRun.resize(depth + 1);
                inRun[depth] = below;
                continue;
            }
        }
        node = NextAfterSubtree(root, node, &depth);
    }
    return paragraphs;
}

bool IsInTree(const Package::Element& body, const Package::Element& element) {
    pugi::xml_node node = element.Node();
    while (node && node != body.Node())
        node = node.parent();
    return node == body.Node();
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
