/*
 * Chooses between two captions; a value that is not a bool, even a non-zero integer, counts as
 * false, and ConvertBack throws.
 */
#include "Converter/Bool2String.h"

namespace TessalineQuillmere::Converter {

QVariant Bool2String::Convert(const QVariant& value) const {
    const bool isText = value.typeId() == QMetaType::Bool && value.toBool();
    return isText ? QStringLiteral("Switch to Word Rewrite") : QStringLiteral("Switch to Text Rewrite");
}

QVariant Bool2String::ConvertBack(const QVariant&) const { throw UiKit::NotImplementedError(); }

}  // namespace TessalineQuillmere::Converter
