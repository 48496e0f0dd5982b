#include "Util/UnicodeText.h"

#include <QStringDecoder>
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
    QString wide;
    AppendUtf8(wide, text);
    return wide;
}

void AppendUtf8(QString& text, std::string_view utf8) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const qsizetype size = text.size();
    text.resize(size + static_cast<qsizetype>(utf8.size()));  // never more UTF-16 units than UTF-8 bytes
    text.resize(decoder.appendToBuffer(text.data() + size, QByteArrayView(utf8.data(), utf8.size())) -
                text.constData());
}

}  // namespace TessalineQuillmere::Util
