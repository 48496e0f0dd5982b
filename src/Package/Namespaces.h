#pragma once

#include <string_view>

// Namespace URIs, relationship types and content types of the parts this program reads.
// Elements are matched by URI, never by the prefix a document happens to use.
namespace TessalineQuillmere::Package::Ns {

inline constexpr std::string_view Word = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// The main namespace of Strict Open XML documents, which this program does not read.
inline constexpr std::string_view StrictWord = "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline constexpr std::string_view Vml = "urn:schemas-microsoft-com:vml";
inline constexpr std::string_view Math = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr std::string_view MarkupCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view Xml = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view ContentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view Relationships = "http://schemas.openxmlformats.org/package/2006/relationships";

}  // namespace TessalineQuillmere::Package::Ns

namespace TessalineQuillmere::Package::RelationshipTypes {

inline constexpr std::string_view OfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view StrictOfficeDocument =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
inline constexpr std::string_view Styles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

}  // namespace TessalineQuillmere::Package::RelationshipTypes
