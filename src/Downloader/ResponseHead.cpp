/*
 * Turns raw header lines into a status and a few header values, and sorts failures into those
 * worth retrying and those that end the download. The transfer code feeds lines in one at a time
 * and judges the answer once the head is complete. The range text is kept as received and parsed
 * only when that code asks for it.
 */
#include "Downloader/ResponseHead.h"

#include <cstdio>
#include <cstdlib>

#include <strings.h>

#include "Downloader/Curl.h"
#include "Downloader/Errors.h"

namespace TessalineQuillmere::Downloader {

std::optional<ContentRange> ParseContentRange(const std::string& value) {
    if (value.find('-', value.find('-') + 1) != std::string::npos)
        return std::nullopt;  // sscanf would read a negative number as a huge one
    unsigned long long first = 0, last = 0, total = 0;
    int consumed = 0;
    // %n is not counted in the result, so 3 means all three numbers were read; comparing consumed
    // with the length rejects trailing text.
    if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu%n", &first, &last, &total, &consumed) == 3 &&
        consumed == static_cast<int>(value.size()) && first <= last && last < total)
        return ContentRange{first, last, total, false};
    if (std::sscanf(value.c_str(), "bytes */%llu%n", &total, &consumed) == 1 && consumed == static_cast<int>(value.size()))
        return ContentRange{0, 0, total, true};
    return std::nullopt;
}

bool ResponseHead::Take(const char* data, std::size_t size) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        *this = {};
        const std::size_t space = line.find(' ');
        status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        return false;
    }
    if (line.empty())
        return true;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    // A value of blanks only becomes empty, which callers treat as an absent header.
    value.erase(0, value.find_first_not_of(" \t"));
    const auto is = [&name](const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; };
    if (is("Content-Range"))
        contentRange = value;
    else if (is("Content-Length"))
        contentLength = value;
    else if (is("ETag"))
        etag = value;
    else if (is("Last-Modified"))
        lastModified = value;
    else if (is("Location"))
        location = value;
    return false;
}

bool IsTransientStatus(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// CURLE_WRITE_ERROR is not listed: a callback that refuses data causes it, so FetchRanges looks at
// the verdict first.
bool IsTransient(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

std::string StatusMessage(long status) {
    return "Response status code does not indicate success: " + std::to_string(status) + ".";
}

[[noreturn]] void ThrowForCurl(CURL* easy, CURLcode code, const char* error) {
    const std::string message = Curl::FailureMessage(easy, code, error);
    // Also reached for the deadlines FetchRanges enforces itself, which pass this code with their
    // own text.
    if (code == CURLE_OPERATION_TIMEDOUT)
        throw HttpTimeoutException("The transfer stalled: " + message);
    throw HttpRequestException(message);
}

}  // namespace TessalineQuillmere::Downloader
