#include "Service/WordParagraphs.h"

namespace TessalineQuillmere::Service::WordParagraphs {

std::vector<Package::Element> Collect(const Package::Element& body) {
    std::vector<Package::Element> paragraphs;
    for (Package::Element element : body.Descendants()) {
        if (element.Is(Package::Ns::Word, "p"))
            paragraphs.push_back(element);
    }
    return paragraphs;
}

}  // namespace TessalineQuillmere::Service::WordParagraphs
