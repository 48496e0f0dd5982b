#pragma once

#include "UiKit/Mvvm/ValueConverter.h"

namespace TessalineQuillmere::Converter {

// The page switch's caption: it names the page the switch leads to.
class Bool2String : public UiKit::ValueConverter {
public:
    QVariant Convert(const QVariant& value) const override;
    QVariant ConvertBack(const QVariant& value) const override;
};

}  // namespace TessalineQuillmere::Converter
