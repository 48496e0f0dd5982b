#pragma once

#include <optional>

#include <QString>

namespace TessalineQuillmere::Util {

class AssistedMethod {
public:
    AssistedMethod() = delete;

    // Compares two dotted versions part by part: 1 when `first` is the higher, -1 when it
    // is the lower, 0 when they count as equal. Parts are split at every "." (empty parts
    // count); a part that is not a plain 32-bit integer, optionally signed and padded with
    // white space, counts as 0, and so does a part that the shorter version lacks; so
    // "1.0" equals "1.0.0" and "1.x". Throws std::invalid_argument for an absent version.
    static int CompareVersion(const std::optional<QString>& first, const std::optional<QString>& second);

    // `value` with `decimals` digits after the point, in the user's locale but without digit
    // grouping ("1234.50", "1234,50"): sizes and speeds read as plain figures.
    static QString FormatFixed(double value, int decimals);
};

}  // namespace TessalineQuillmere::Util
