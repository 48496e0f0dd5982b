/*
 * Looks up the web site's settings and builds request addresses from them. A lookup tries the
 * environment first, then the stored settings, then a fallback. Url checks the configured base on
 * each call and rebuilds the address from its parts.
 */
#include "Service/Api/SiteSettings.h"

#include <QSettings>
#include <QUrl>

#include "Service/Api/HttpClient.h"

namespace TessalineQuillmere::Service::Api {
namespace {

QString Setting(const char* environment, const char* key, const QString& fallback = {}) {
    const QString fromEnvironment = qEnvironmentVariable(environment);
    // A variable set to an empty string counts as unset.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QSettings settings(QStringLiteral("TessalineQuillmere"), QStringLiteral("TessalineQuillmere"));
    return settings.value(QLatin1String(key), fallback).toString();
}

}  // namespace

QString SiteSettings::BaseUrl() {
    return Setting("TQ_SITE_URL", "Site/BaseUrl", QLatin1String(DefaultBaseUrl));
}

QString SiteSettings::ExtraCaFile() { return Setting("TQ_SITE_CA_FILE", "Site/ExtraCaFile"); }

QString SiteSettings::Url(QStringView path) {
    const QString configured = BaseUrl().trimmed();
    const QUrl base(configured, QUrl::StrictMode);
    const bool plainHost = base.isValid() && base.scheme() == QLatin1String("https") && !base.host().isEmpty() &&
                           base.userInfo().isEmpty() && (base.path().isEmpty() || base.path() == QLatin1String("/")) &&
                           !base.hasQuery() && !base.hasFragment();
    if (!plainHost)
        throw HttpRequestException("The web site's address is not an https:// address of a host: " +
                                   configured.toStdString());
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    // Without an explicit port, port() gives -1, which setPort reads as none.
    url.setPort(base.port());
    url.setPath(path.toString());
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace TessalineQuillmere::Service::Api
