#pragma once

#include <QString>

namespace TessalineQuillmere::Util {

// White space as Unicode defines it (the White_Space property), over code points.
bool IsWhiteSpace(char32_t codePoint);

// Empty or made only of Unicode white space. A null string is blank too.
bool IsBlank(const QString& text);

}  // namespace TessalineQuillmere::Util
