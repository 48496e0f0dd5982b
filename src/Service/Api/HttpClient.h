#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "Downloader/Errors.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Service::Api {

// No network, a name that does not resolve, a connection or TLS failure, a redirect that
// is not followed (to plain http, or one too many), or a status outside 200-299. One type
// with the download layer's.
using HttpRequestException = Downloader::HttpRequestException;

// The whole request took longer than the client's time-out.
using HttpTimeoutException = Downloader::HttpTimeoutException;

// The response declares a charset that no decoder here knows.
class UnknownCharsetException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The body is longer than the client takes (HttpClient::MaxBodyBytes).
class ResponseTooLargeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long Status = 0;
    QByteArray ContentType;
    QByteArray Body;

    // Throws HttpRequestException for a status outside 200-299.
    void EnsureSuccessStatusCode() const;
    // The body as text: by the declared charset; without one by its byte-order mark,
    // else as UTF-8. Throws UnknownCharsetException.
    QString ReadAsString() const;
};

// The process's one HTTP client for the web site's small documents: HTTPS only with
// certificate verification, redirects followed to https addresses (Curl::UseVerifiedHttps),
// one time-out for a whole request with all its hops, no headers of its own, bodies of at
// most MaxBodyBytes. Safe to use from several coroutines at once.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{30'000};
    // The site's documents are a few kilobytes; anything far larger is refused unread.
    static constexpr qsizetype MaxBodyBytes = 4 * 1024 * 1024;

    static HttpClient& Shared();

    // Fails with HttpRequestException, ResponseTooLargeException, or
    // Tasks::OperationCanceledException for the caller's cancellation and for the time-out
    // alike (the caller tells them apart by its own token).
    QCoro::Task<HttpResponse> GetAsync(QString url, Tasks::CancellationToken token = {});

    std::chrono::milliseconds Timeout() const { return std::chrono::milliseconds(timeoutMs_.load()); }
    // For tests only: the product always uses DefaultTimeout.
    void SetTimeoutForTesting(std::chrono::milliseconds timeout) { timeoutMs_ = timeout.count(); }

private:
    HttpClient() = default;
    std::atomic<long long> timeoutMs_{DefaultTimeout.count()};
};

}  // namespace TessalineQuillmere::Service::Api
