#pragma once

#include <QString>

#include "Package/XmlElement.h"
#include "Service/WordParagraphs.h"

namespace TessalineQuillmere::Service {

// Puts a rewritten text into one paragraph of an editable document so that it keeps its
// paragraph properties, the character formatting of its text and every object it holds,
// with the words the rewrite inserted in green when highlighting.
class WordParagraphRewriter {
public:
    WordParagraphRewriter() = delete;

    // Replaces the paragraph's readable text by the rewritten one. The new words go where
    // the word diff aligns them: into the paragraph's own runs, which take the formatting
    // of its first formatted text run, or into the hyperlink, content control, hyperlink
    // field or other container whose words they replace, with that container's formatting.
    // A field that works its value out keeps it as it was, with the new words beside it.
    // Pictures, notes, comments, field codes, bookmarks and the like stay, in order, at the
    // point of the new text that their old position maps to.
    // The roles serve all the paragraphs of one part.
    static void ApplyTextPreservingParagraphStyle(Package::Element paragraph, const QString& rewrittenText,
                                                  bool highlight, WordParagraphs::TextRoles& roles);
};

}  // namespace TessalineQuillmere::Service
