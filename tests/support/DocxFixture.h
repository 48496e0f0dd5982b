#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QString>

// Small .docx packages written by the tests themselves, so no binary file is committed.
namespace tq::test::docx {

inline constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

struct Entry {
    std::string name;
    std::string content;
};
using Entries = std::vector<Entry>;

struct Options {
    std::string mainPart = "word/document.xml";
    std::string styles;  // word/styles.xml when not empty
};

// A w:document around the given body content, with the main namespace bound to prefix.
std::string Document(const std::string& bodyXml, const std::string& prefix = "w");
// A w:styles part around the given style elements (prefix w).
std::string Styles(const std::string& stylesXml);

// The entries of a minimal package: content types, package and main-part relationships,
// the main part and (optionally) the styles part.
Entries Minimal(const std::string& documentXml, const Options& options = {});

// Writes the entries, in order, as a ZIP file and returns its path.
QString Write(const QString& path, const Entries& entries);
// Shorthand: a minimal package of this document in a fresh folder.
QString WriteDocument(const std::string& documentXml, const Options& options = {});

// Reads a written package back: entry names in archive order with their contents.
Entries Read(const QString& path);
std::string ReadEntry(const QString& path, const std::string& name);

std::string ReadFile(const QString& path);
void WriteFile(const QString& path, const std::string& bytes);

}  // namespace tq::test::docx
