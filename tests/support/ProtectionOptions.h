#pragma once

#include <array>

#include "Models/WordRewriteProtectionOptions.h"

namespace tq::test {

// Every one of the sixteen protection options, in their order, to set them all at once.
inline std::array<bool*, 16> ProtectionFlags(TessalineQuillmere::Models::WordRewriteProtectionOptions& o) {
    return {&o.ProtectTables, &o.ProtectImagesShapesAndTextBoxes, &o.ProtectMath, &o.ProtectHyperlinks,
            &o.ProtectFields, &o.ProtectFootnotesAndEndnotes, &o.ProtectRevisions, &o.ProtectTocAndSdt,
            &o.ProtectComments, &o.ProtectHeadings, &o.ProtectBookmarks, &o.ProtectPermissions,
            &o.ProtectHiddenText, &o.ProtectPageBreaksAndSectionMarks, &o.ProtectSmartTagsAndCustomXml,
            &o.ProtectAltChunksAndEmbeddedObjects};
}

}  // namespace tq::test
