#pragma once

#include <vector>

#include <QString>

#include "Package/XmlElement.h"

namespace TessalineQuillmere::Service::WordParagraphs {

// Every w:p below the body at any depth (tables, content controls, text boxes), in
// document order. A paragraph's 1-based position here is its index everywhere.
std::vector<Package::Element> Collect(const Package::Element& body);

// The paragraph's text: run text, field instructions and deleted text, in document order.
// Tabs, breaks and drawings (with the text boxes inside them) contribute nothing.
QString Text(const Package::Element& paragraph);

}  // namespace TessalineQuillmere::Service::WordParagraphs
