#pragma once

namespace TessalineQuillmere::Models {

// Which kinds of Word content keep a paragraph from being rewritten. True protects: a
// paragraph that holds such content is left as it is. Everything is protected by default.
struct WordRewriteProtectionOptions {
    bool ProtectTables = true;
    bool ProtectImagesShapesAndTextBoxes = true;
    bool ProtectMath = true;
    bool ProtectHyperlinks = true;
    bool ProtectFields = true;
    bool ProtectFootnotesAndEndnotes = true;
    bool ProtectRevisions = true;
    bool ProtectTocAndSdt = true;
    bool ProtectComments = true;
    bool ProtectHeadings = true;
    bool ProtectBookmarks = true;
    bool ProtectPermissions = true;
    bool ProtectHiddenText = true;
    bool ProtectPageBreaksAndSectionMarks = true;
    bool ProtectSmartTagsAndCustomXml = true;
    bool ProtectAltChunksAndEmbeddedObjects = true;

    friend bool operator==(const WordRewriteProtectionOptions&, const WordRewriteProtectionOptions&) = default;
};

}  // namespace TessalineQuillmere::Models
