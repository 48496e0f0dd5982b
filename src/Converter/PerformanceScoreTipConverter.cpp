/*
 * Turns a float score into a sentence with a speed tier, or a loading text for values of other
 * types; ConvertBack throws.
 */
#include "Converter/PerformanceScoreTipConverter.h"

#include <QLocale>

namespace TessalineQuillmere::Converter {

QVariant PerformanceScoreTipConverter::Convert(const QVariant& value) const {
    // Only a single-precision score counts; anything else means the score is not in yet.
    if (value.typeId() != QMetaType::Float)
        return QStringLiteral("Loading performance score...");
    const float score = value.toFloat();
    // Tiers use the unrounded score, so 2.46 is displayed as 2.5 yet rated low, while exactly 2.5
    // is moderate.
    const char* tier = score < 2.5f   ? ". Low performance; rewriting will be slow."
                       : score < 4.5f ? ". Moderate performance; rewriting may be a little slow."
                                      : ". Excellent performance; rewriting should be fast.";
    return QStringLiteral("Performance score: ") + QLocale().toString(score, 'f', 1) + QString::fromLatin1(tier);
}

QVariant PerformanceScoreTipConverter::ConvertBack(const QVariant&) const { throw UiKit::NotSupportedError(); }

}  // namespace TessalineQuillmere::Converter
