#include "Util/UnicodeText.h"

#include <unicode/uchar.h>

namespace TessalineQuillmere::Util {

bool IsWhiteSpace(char32_t codePoint) {
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

bool IsBlank(const QString& text) {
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

}  // namespace TessalineQuillmere::Util
