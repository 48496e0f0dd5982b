#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

#include "Package/XmlDocument.h"
#include "Package/ZipArchive.h"

namespace TessalineQuillmere::Package {

// An Office Open XML package: a ZIP archive with a [Content_Types].xml and relationship
// parts. Part names are written without the leading "/" and compared without regard to
// ASCII case. XML parts are parsed on first use and kept for the life of the package.
class OpcPackage {
public:
    static OpcPackage OpenReadOnly(const QString& path);
    // The bytes of a package file, edited in memory; the path only names it in messages.
    static OpcPackage OpenEditableCopy(const QByteArray& bytes, const QString& path);

    bool HasPart(std::string_view partName) const;
    // The part's content type from its Override, else from the Default of its extension.
    std::string ContentType(std::string_view partName) const;
    // Target of the first internal relationship of this type from the source part (an
    // empty source means the package itself), when that part exists.
    std::optional<std::string> RelatedPart(std::string_view sourcePart, std::string_view relationshipType);

    XmlDocument& XmlPart(std::string_view partName);

    // The archive with every changed XML part written back; every other entry is copied
    // as it was, in its original order. Only for a package opened as an editable copy.
    QByteArray Save();

private:
    explicit OpcPackage(ZipArchive archive);
    void ReadContentTypes();

    ZipArchive archive_;
    std::map<std::string, std::unique_ptr<XmlDocument>, std::less<>> parts_;
    std::map<std::string, std::string, std::less<>> defaultTypes_;   // lower-case extension
    std::map<std::string, std::string, std::less<>> overrideTypes_;  // lower-case part name
};

}  // namespace TessalineQuillmere::Package
