#include "Service/Api/Segmenter.h"

namespace TessalineQuillmere::Service::Api {

QString NormalizeLineBreaks(QString text) {
    // Most texts hold neither: they are passed on as they are, without a copy.
    if (!text.contains(QLatin1Char('&')) && !text.contains(QLatin1Char('\r')))
        return text;
    text.replace(QLatin1String("&#x0a;"), QLatin1String("\n"), Qt::CaseInsensitive);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace TessalineQuillmere::Service::Api
