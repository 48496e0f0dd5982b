#pragma once

#include "UiKit/Mvvm/ValueConverter.h"

namespace TessalineQuillmere::Converter {

// The performance rating's tooltip: the score with one decimal and its tier.
class PerformanceScoreTipConverter : public UiKit::ValueConverter {
public:
    QVariant Convert(const QVariant& value) const override;
    QVariant ConvertBack(const QVariant& value) const override;
};

}  // namespace TessalineQuillmere::Converter
