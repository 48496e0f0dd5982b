#include "Util/UnicodeText.h"

#include <unicode/uchar.h>

namespace TessalineQuillmere::Util {

bool IsWhiteSpace(char32_t codePoint) {
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

bool IsBlank(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
            ++i;
        }
        if (!IsWhiteSpace(c))
            return false;
    }
    return true;
}

QString FromUtf8(std::string_view text) {
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (!text.starts_with(ByteOrderMark))
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    text.remove_prefix(ByteOrderMark.size());
    return QChar(0xFEFF) + QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace TessalineQuillmere::Util
