#pragma once

#include <string>
#include <vector>

#include "Package/Namespaces.h"
#include "Package/XmlElement.h"

namespace TessalineQuillmere::Service::WordParagraphs {

// The next node in document order after the node's subtree, inside the subtree of root;
// null at its end. With first_child, it walks every node below root in document order.
inline pugi::xml_node NextAfterSubtree(pugi::xml_node root, pugi::xml_node node) {
    while (node != root) {
        if (const pugi::xml_node next = node.next_sibling())
            return next;
        node = node.parent();
    }
    return {};
}

// Every w:p below the body at any depth (tables, content controls, text boxes), in
// document order. A paragraph's 1-based position here is its index everywhere. A body that
// nests deeper than any document does is refused with a PackageError.
std::vector<Package::Element> Collect(const Package::Element& body);

// Elements whose character data is paragraph text: run text, field instructions, deleted
// text and deleted instructions, and the text of math runs.
inline bool IsTextBearing(const Package::Element& element, std::string_view localName) {
    namespace Ns = Package::Ns;
    // Local names first: most elements are ruled out without resolving a prefix.
    if (localName == "t") {
        const std::string_view namespaceUri = element.NamespaceUri();
        return namespaceUri == Ns::Word || namespaceUri == Ns::Math;
    }
    return (localName == "instrText" || localName == "delText" || localName == "delInstrText") &&
           element.NamespaceUri() == Ns::Word;
}

// Drawings (and the text boxes inside them) contribute nothing to the paragraph text.
inline bool IsDrawing(const Package::Element& element, std::string_view localName) {
    return (localName == "drawing" || localName == "pict") && element.NamespaceUri() == Package::Ns::Word;
}

}  // namespace TessalineQuillmere::Service::WordParagraphs
