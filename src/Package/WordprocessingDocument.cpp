/*
 * Opens a package as a Word document and hands out its body and styles. Both factories pass their
 * package to the one constructor, which finds the main part by relationship, checks its content
 * type and then parses it to see its root namespace, so an unsuitable file fails at opening. The
 * part name kept in mainPart_ is where later lookups start; while it is unset they return null.
 */
#include "Package/WordprocessingDocument.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "Package/Namespaces.h"
#include "Package/PackageError.h"

namespace TessalineQuillmere::Package {

namespace {

// The comparison is exact, so a type that differs in case or carries a parameter is refused.
constexpr std::array<std::string_view, 4> MainDocumentContentTypes = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroEnabled.main+xml",
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
};

}  // namespace

WordprocessingDocument::WordprocessingDocument(OpcPackage package) : package_(std::move(package)) {
    const char* const StrictMessage =
        "The file is a Word document in the Strict Open XML format, which is not supported.";
    mainPart_ = package_.RelatedPart({}, RelationshipTypes::OfficeDocument);
    if (!mainPart_) {
        // Asked only when the usual relationship is missing, so that a Strict file is refused with
        // its own message instead of opening as a package without a main part.
        if (package_.RelatedPart({}, RelationshipTypes::StrictOfficeDocument))
            throw PackageError(StrictMessage);
        return;
    }
    const std::string contentType = package_.ContentType(*mainPart_);
    if (std::find(MainDocumentContentTypes.begin(), MainDocumentContentTypes.end(), contentType) ==
        MainDocumentContentTypes.end())
        throw PackageError("The file is not a Word document (its main part has the content type \"" + contentType +
                           "\").");
    // A main part that is not XML fails the opening.
    if (package_.XmlPart(*mainPart_).Root().NamespaceUri() == Ns::StrictWord)
        throw PackageError(StrictMessage);
}

WordprocessingDocument WordprocessingDocument::OpenReadOnly(const QString& path) {
    return WordprocessingDocument(OpcPackage::OpenReadOnly(path));
}

WordprocessingDocument WordprocessingDocument::OpenEditableCopy(const QByteArray& bytes, const QString& path) {
    return WordprocessingDocument(OpcPackage::OpenEditableCopy(bytes, path));
}

Element WordprocessingDocument::Body() {
    XmlDocument* main = MainDocument();
    if (!main)
        return {};
    // A root other than w:document gives a null element, not an error, because opening refuses
    // only the Strict namespace.
    const Element document = main->Root();
    return document.Is(Ns::Word, "document") ? document.Child(Ns::Word, "body") : Element();
}

XmlDocument* WordprocessingDocument::StyleDefinitions() {
    if (!mainPart_)
        return nullptr;
    const auto stylesPart = package_.RelatedPart(*mainPart_, RelationshipTypes::Styles);
    return stylesPart ? &package_.XmlPart(*stylesPart) : nullptr;
}

}  // namespace TessalineQuillmere::Package
