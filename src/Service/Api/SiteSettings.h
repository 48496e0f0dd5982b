#pragma once

#include <QString>
#include <QStringView>

namespace TessalineQuillmere::Service::Api {

// Where the maker's web site lives. Two settings (QSettings of "TessalineQuillmere"),
// each overridable by an environment variable for tests and the local demo site:
//   "Site/BaseUrl"    or TQ_SITE_URL:     scheme and host, with a port where given;
//   "Site/ExtraCaFile" or TQ_SITE_CA_FILE: a PEM file of one more authority to trust.
// Certificate verification itself can never be switched off.
class SiteSettings {
public:
    SiteSettings() = delete;

    static constexpr const char* DefaultBaseUrl = "https://tessaline-quillmere.example";
    static constexpr const char* VersionPath = "/version.json";
    static constexpr const char* NoticesPath = "/notices.json";
    static constexpr const char* ChangelogPath = "/changelog.html";

    static QString BaseUrl();
    static QString ExtraCaFile();

    // The full address of a fixed path on the site. Throws Service::Api::HttpRequestException
    // when the configured address is not a plain https://host[:port].
    static QString Url(QStringView path);
};

}  // namespace TessalineQuillmere::Service::Api
