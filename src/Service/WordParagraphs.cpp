#include "Service/WordParagraphs.h"

#include <string>

#include "Package/Namespaces.h"

namespace TessalineQuillmere::Service::WordParagraphs {

using Package::Element;
namespace Ns = Package::Ns;

std::vector<Element> Collect(const Element& body) {
    std::vector<Element> paragraphs;
    for (Element element : body.Descendants()) {
        if (element.Is(Ns::Word, "p"))
            paragraphs.push_back(element);
    }
    return paragraphs;
}

namespace {

// Local names are compared first: most elements are ruled out without resolving a prefix.
bool IsTextBearing(const Element& element) {
    const std::string_view localName = element.LocalName();
    if (localName == "t") {
        const std::string_view namespaceUri = element.NamespaceUri();
        return namespaceUri == Ns::Word || namespaceUri == Ns::Math;
    }
    return (localName == "instrText" || localName == "delText" || localName == "delInstrText") &&
           element.NamespaceUri() == Ns::Word;
}

bool IsDrawing(const Element& element) {
    const std::string_view localName = element.LocalName();
    return (localName == "drawing" || localName == "pict") && element.NamespaceUri() == Ns::Word;
}

}  // namespace

QString Text(const Element& paragraph) {
    std::string text;
    const auto range = paragraph.Descendants();
    for (auto it = range.begin(); it != range.end();) {
        const Element element = *it;
        if (IsTextBearing(element)) {
            text += element.Text();
            it.SkipChildren();
        } else if (IsDrawing(element)) {
            it.SkipChildren();
        } else {
            ++it;
        }
    }
    return QString::fromStdString(text);
}

}  // namespace TessalineQuillmere::Service::WordParagraphs
