#pragma once

#include <QString>

namespace TessalineQuillmere::Models {

// A paragraph that may be rewritten: its 1-based position in the document's paragraph
// list (the key of the rewritten-text map) and its text when it was extracted.
struct WordRewriteParagraph {
    int Index = 0;
    QString Text;

    friend bool operator==(const WordRewriteParagraph&, const WordRewriteParagraph&) = default;
};

}  // namespace TessalineQuillmere::Models
