#pragma once

#include "UiKit/Mvvm/ValueConverter.h"

namespace TessalineQuillmere::Converter {

// True for a string of at least one character (white space counts); false otherwise.
class String2bool : public UiKit::ValueConverter {
public:
    QVariant Convert(const QVariant& value) const override;
    QVariant ConvertBack(const QVariant& value) const override;
};

}  // namespace TessalineQuillmere::Converter
