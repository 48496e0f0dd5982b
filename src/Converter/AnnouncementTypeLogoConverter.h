#pragma once

#include "UiKit/Mvvm/ValueConverter.h"

namespace TessalineQuillmere::Converter {

// A notice's type as a one-glyph logo for the notices list.
class AnnouncementTypeLogoConverter : public UiKit::ValueConverter {
public:
    QVariant Convert(const QVariant& value) const override;
    QVariant ConvertBack(const QVariant& value) const override;
};

}  // namespace TessalineQuillmere::Converter
