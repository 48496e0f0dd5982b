#pragma once

#include <QList>
#include <QString>

#include "Models/WordParagraphAnalysis.h"

namespace TessalineQuillmere::Models {

// The result of analysing one Word document. ErrorMessage is blank when the analysis went
// through; on a failure it says why, and the items and counts hold what was gathered
// before it. RewriteCharCount sums the UTF-16 lengths of the rewritable paragraphs' texts.
struct WordDocumentAnalysis {
    QString ErrorMessage;
    QList<WordParagraphAnalysis> Items;
    int TotalParagraphCount = 0;
    int RewriteParagraphCount = 0;
    int ProtectedParagraphCount = 0;
    int RewriteSegmentCount = 0;
    qint64 RewriteCharCount = 0;

    friend bool operator==(const WordDocumentAnalysis&, const WordDocumentAnalysis&) = default;
};

}  // namespace TessalineQuillmere::Models
