#pragma once

#include <vector>

#include <QString>

#include "Package/XmlElement.h"

namespace TessalineQuillmere::Service {

// Puts a rewritten text into one paragraph of an editable document so that it keeps its
// paragraph properties and the character formatting of its first formatted run, with the
// words the rewrite inserted in green when highlighting.
class WordParagraphRewriter {
public:
    WordParagraphRewriter() = delete;

    // One piece of the new text; the pieces of a paragraph, joined, give the rewritten text.
    struct DiffChunk {
        QString Text;
        bool IsInserted = false;

        friend bool operator==(const DiffChunk&, const DiffChunk&) = default;
    };

    // Replaces the paragraph's direct runs by one run per chunk, appended at its end;
    // everything else in the paragraph (properties, bookmarks, hyperlinks, fields and the
    // runs nested in them) stays where it is.
    static void ApplyTextPreservingParagraphStyle(Package::Element paragraph, const QString& presentText,
                                                  const QString& rewrittenText, bool highlight);

    // The rewritten text cut into unchanged and inserted pieces by the word diff; words the
    // rewrite removed are left out.
    static std::vector<DiffChunk> CalculateDiff(const QString& presentText, const QString& rewrittenText);
};

}  // namespace TessalineQuillmere::Service
