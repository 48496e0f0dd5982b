#pragma once

#include <QStringList>

namespace TessalineQuillmere::Models {

// Why one paragraph may not be rewritten: its protection labels, empty when it may.
struct ParagraphProtectionResult {
    QStringList Reasons;
};

}  // namespace TessalineQuillmere::Models
