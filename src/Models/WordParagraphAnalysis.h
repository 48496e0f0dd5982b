#pragma once

#include <QString>
#include <QStringList>

namespace TessalineQuillmere::Models {

// One paragraph of a Word document analysis. Index is the 1-based position in the
// document's paragraph list; Reasons are the protection labels in rule order.
struct WordParagraphAnalysis {
    int Index = 0;
    QString Text;
    QStringList Reasons;
    bool CanRewrite = false;

    friend bool operator==(const WordParagraphAnalysis&, const WordParagraphAnalysis&) = default;
};

}  // namespace TessalineQuillmere::Models
