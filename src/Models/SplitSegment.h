#pragma once

#include <QList>
#include <QString>

namespace TessalineQuillmere::Models {

// One unit the rewriter handles by itself. Text never holds a line break in an accepted
// list; ContinuesLine false opens a new line; IsBlank is true exactly for empty or
// white-space-only text.
struct SplitSegment {
    QString Text;
    bool ContinuesLine = false;
    bool IsBlank = false;

    friend bool operator==(const SplitSegment&, const SplitSegment&) = default;
};

using SplitSegmentList = QList<SplitSegment>;

}  // namespace TessalineQuillmere::Models
