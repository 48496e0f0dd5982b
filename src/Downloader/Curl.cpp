/*
 * Creates libcurl easy handles, limits them to HTTPS before a transfer, and afterwards reads the
 * redirect count and last address back from the same handle to word a failure, so the handle must
 * not be reset or freed before then.
 */
#include "Downloader/Curl.h"

#include <mutex>
#include <new>

namespace TessalineQuillmere::Downloader::Curl {

Easy MakeEasy() {
    static std::once_flag once;
    // Threads racing for the first handle wait here until the set-up has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy easy(curl_easy_init());
    if (!easy)
        throw std::bad_alloc();
    return easy;
}

void UseVerifiedHttps(CURL* easy, const QString& extraCaFile) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (extraCaFile.isEmpty())
        return;
    // CAINFO replaces the built-in bundle, so the system's authorities come back in
    // through the hashed certificate folder.
    const char* systemPath = nullptr;
    // libcurl owns this string; it is null when the library has no default certificate folder, and
    // the fixed path below then takes its place.
    curl_easy_getinfo(easy, CURLINFO_CAPATH, &systemPath);
    curl_easy_setopt(easy, CURLOPT_CAINFO, extraCaFile.toLocal8Bit().constData());
    curl_easy_setopt(easy, CURLOPT_CAPATH, systemPath ? systemPath : "/etc/ssl/certs");
}

std::string FailureMessage(CURL* easy, CURLcode code, const char* error) {
    if (code == CURLE_TOO_MANY_REDIRECTS)
        return "The server redirected the request more than " + std::to_string(MaxRedirects) + " times.";
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    const char* address = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &address);
    // A count of 0 means the caller's own address had the wrong scheme, so that case falls through
    // to libcurl's text.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0 && address)
        return "The server redirected the request to " + std::string(address) +
               ", which is not an https address; it was not followed.";
    // `error` must not be null, as its first character is read; an empty buffer adds no colon.
    return std::string(curl_easy_strerror(code)) + (*error ? std::string(": ") + error : "");
}

}  // namespace TessalineQuillmere::Downloader::Curl
