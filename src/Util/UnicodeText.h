#pragma once

#include <string_view>

#include <QString>

namespace TessalineQuillmere::Util {

// White space as Unicode defines it (the White_Space property), over code points.
bool IsWhiteSpace(char32_t codePoint);

// Empty or made only of Unicode white space. A null string is blank too.
bool IsBlank(QStringView text);

// UTF-8 text as it is, every character kept: U+FEFF at the start, once or many times, is
// text here, not a byte-order mark to drop as QString::fromUtf8 does. Ill-formed bytes
// become U+FFFD.
QString FromUtf8(std::string_view text);
// The same, appended to the text.
void AppendUtf8(QString& text, std::string_view utf8);

}  // namespace TessalineQuillmere::Util
