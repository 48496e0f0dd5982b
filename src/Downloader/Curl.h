#pragma once

#include <memory>

#include <curl/curl.h>
#include <QString>

// Small pieces shared by everything in the program that talks to libcurl.
namespace TessalineQuillmere::Downloader::Curl {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A fresh easy handle; libcurl's global set-up runs once, before the first.
Easy MakeEasy();

// HTTPS only, the peer's certificate and name always verified. `extraCaFile`, when not
// empty, is trusted in addition to the system's certificate authorities.
void RestrictToVerifiedHttps(CURL* easy, const QString& extraCaFile);

}  // namespace TessalineQuillmere::Downloader::Curl
