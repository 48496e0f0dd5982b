#pragma once

// The smallest package that Word and the program read: content types, the package
// relationships, the main part and a styles part with Normal and Heading 1.

#include <string>

#include <QString>

namespace TessalineQuillmere::Bench {

// The main part around the given body XML, with the w: and r: namespaces and a section.
std::string WordDocumentXml(const std::string& body);

// Writes the package to `path`; the main part's relationships include an external hyperlink
// with the id rId9. False when the file could not be written.
bool WriteDocx(const QString& path, const std::string& documentXml);

}  // namespace TessalineQuillmere::Bench
