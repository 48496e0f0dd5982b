#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <curl/curl.h>

// Reading what an HTTP server answered a download request, and which failures are
// worth another try.
namespace TessalineQuillmere::Downloader {

// "bytes first-last/total", or "bytes */total" (empty).
struct ContentRange {
    std::uint64_t first = 0, last = 0, total = 0;
    bool empty = false;
};

std::optional<ContentRange> ParseContentRange(const std::string& value);

// The head of one response as libcurl's header callback hands it over, line by line.
// A redirect that libcurl follows is one head; the answer after it starts a new one.
struct ResponseHead {
    long status = 0;
    std::string contentRange, contentLength, etag, lastModified, location;

    // Takes one header line; true at the blank line that ends the head.
    bool Take(const char* data, std::size_t size);
    // A redirect that libcurl goes on to follow (or refuses, failing the transfer).
    bool IsRedirect() const { return status >= 300 && status <= 399 && !location.empty(); }
};

bool IsTransientStatus(long status);
bool IsTransient(CURLcode code);
std::string StatusMessage(long status);
// HttpTimeoutException for a time-out, HttpRequestException for anything else.
[[noreturn]] void ThrowForCurl(CURL* easy, CURLcode code, const char* error);

}  // namespace TessalineQuillmere::Downloader
