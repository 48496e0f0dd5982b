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
struct ResponseHead {
    long status = 0;
    std::string contentRange, contentLength, etag, lastModified;

    // Takes one header line; true at the blank line that ends the head.
    bool Take(const char* data, std::size_t size);
};

bool IsTransientStatus(long status);
bool IsTransient(CURLcode code);
std::string StatusMessage(long status);
// HttpTimeoutException for a time-out, HttpRequestException for anything else.
[[noreturn]] void ThrowForCurl(CURLcode code, const char* error);

}  // namespace TessalineQuillmere::Downloader
