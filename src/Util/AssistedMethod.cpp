/*
 * Compares dotted version numbers part by part and formats numbers with a fixed count of decimals.
 * Comparison splits both strings at the dots and lets ReadPart turn each part into an integer, so
 * text that is not a number counts as 0 instead of failing.
 */
#include "Util/AssistedMethod.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <QLocale>
#include <QStringList>

namespace TessalineQuillmere::Util {
namespace {

bool IsPadding(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// One part as a 32-bit integer, or 0 when it does not read as one.
int ReadPart(QStringView part) {
    qsizetype begin = 0, end = part.size();
    while (begin < end && IsPadding(part[begin]))
        ++begin;
    while (end > begin && IsPadding(part[end - 1]))
        --end;
    QStringView digits = part.sliced(begin, end - begin);

    const QLocale locale;
    bool negative = false;
    const auto takeSign = [&digits](QStringView sign) {
        if (sign.isEmpty() || !digits.startsWith(sign))
            return false;
        digits = digits.sliced(sign.size());
        return true;
    };
    // At most one sign is taken, the locale's own form before the ASCII one. A second sign stays
    // in digits and makes the part 0, as in "-+5".
    if (takeSign(locale.negativeSign()) || takeSign(u"-"))
        negative = true;
    else if (!takeSign(locale.positiveSign()))
        takeSign(u"+");

    if (digits.isEmpty())
        return 0;
    std::int64_t value = 0;
    // The negative limit is one larger, so "-2147483648" is read while "2147483648" gives 0.
    // Testing after each digit also keeps the 64-bit value from overflowing on long input.
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<int>::min())
                                        : std::int64_t(std::numeric_limits<int>::max());
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c.unicode() - u'0');
        if (value > limit)
            return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

int AssistedMethod::CompareVersion(const std::optional<QString>& first, const std::optional<QString>& second) {
    if (!first || !second)
        // Reaches the start-up's error box when the manifest leaves a version out.
        throw std::invalid_argument("The version information is missing a version number. Please update the application.");
    const QList<QStringView> a = QStringView(*first).split(u'.');
    const QList<QStringView> b = QStringView(*second).split(u'.');
    const qsizetype count = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < count; ++i) {
        // A missing part counts as 0, so "1.2" equals "1.2.0". Parts compare as numbers, not text:
        // "1.10" is above "1.9" because 10 > 9.
        const int left = i < a.size() ? ReadPart(a[i]) : 0;
        const int right = i < b.size() ? ReadPart(b[i]) : 0;
        if (left != right)
            return left > right ? 1 : -1;
    }
    return 0;
}

QString AssistedMethod::FormatFixed(double value, int decimals) {
    QLocale locale;
    // Adds to the options already set instead of replacing them. With two decimals, 1234.5 becomes
    // "1234.50" in a US English locale and "1234,50" in a German one.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

}  // namespace TessalineQuillmere::Util
