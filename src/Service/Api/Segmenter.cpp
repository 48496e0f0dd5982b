/*
 * Reduces line break spellings to a plain LF.
 */
#include "Service/Api/Segmenter.h"

namespace TessalineQuillmere::Service::Api {

QString NormalizeLineBreaks(QString text) {
    text.replace(QLatin1String("&#x0a;"), QLatin1String("\n"), Qt::CaseInsensitive);
    // Runs before the lone CR step, or one CR LF would become two LFs.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace TessalineQuillmere::Service::Api
