#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>
#include <QString>

// Small pieces shared by everything in the program that talks to libcurl.
namespace TessalineQuillmere::Downloader::Curl {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Model files are often served behind a redirect to a content network; a longer chain
// than this is a loop.
constexpr long MaxRedirects = 10;

// A fresh easy handle; libcurl's global set-up runs once, before the first.
Easy MakeEasy();

// HTTPS only, the peer's certificate and name always verified. Redirects are followed,
// to https addresses only and at most MaxRedirects of them, each hop verified as the
// first; credentials are never sent on to another host. `extraCaFile`, when not empty,
// is trusted in addition to the system's certificate authorities.
void UseVerifiedHttps(CURL* easy, const QString& extraCaFile);

// What went wrong with a transfer that ended in `code`: libcurl's text with its error
// buffer, or for a redirect that was not followed, which one and why.
std::string FailureMessage(CURL* easy, CURLcode code, const char* error);

}  // namespace TessalineQuillmere::Downloader::Curl
