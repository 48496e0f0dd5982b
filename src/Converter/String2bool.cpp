/*
 * Tests for a non-empty string; values of other types give false without being converted, and
 * ConvertBack throws.
 */
#include "Converter/String2bool.h"

namespace TessalineQuillmere::Converter {

QVariant String2bool::Convert(const QVariant& value) const {
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

QVariant String2bool::ConvertBack(const QVariant&) const { throw UiKit::NotImplementedError(); }

}  // namespace TessalineQuillmere::Converter
