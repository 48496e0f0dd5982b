/*
 * Builds the text form of a result.
 */
#include "Models/RewriteResult.h"

namespace TessalineQuillmere::Models {

QString RewriteResult::ToString() const {
    // One arg call fills both places in a single pass, so a "%1" inside Message stays literal.
    return QStringLiteral("RewriteResult { IsOK = %1, Message = %2 }")
        .arg(IsOK ? QStringLiteral("True") : QStringLiteral("False"), Message.value_or(QString()));
}

}  // namespace TessalineQuillmere::Models
