#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QString>

#include "Package/OpcPackage.h"

namespace TessalineQuillmere::Package {

// A WordprocessingML package: its main document part found through the package
// relationships and checked against [Content_Types].xml, wherever the part is stored,
// and the style definitions part found through the main part's relationships.
class WordprocessingDocument {
public:
    // Throw PackageError when the file is no package at all or its main part is not
    // WordprocessingML. A package without a main part opens; MainDocument is then null.
    static WordprocessingDocument OpenReadOnly(const QString& path);
    static WordprocessingDocument OpenEditableCopy(const QByteArray& bytes, const QString& path);

    // The main document part, or null when the package has none.
    XmlDocument* MainDocument() { return mainPart_ ? &package_.XmlPart(*mainPart_) : nullptr; }
    // The w:body of the main part's w:document, or null when either is missing.
    Element Body();
    // The style definitions part, or null when the main part has none.
    XmlDocument* StyleDefinitions();

    // The package with the changed parts written back (editable copies only).
    QByteArray Save() { return package_.Save(); }

private:
    explicit WordprocessingDocument(OpcPackage package);

    OpcPackage package_;
    std::optional<std::string> mainPart_;
};

}  // namespace TessalineQuillmere::Package
