/*
 * Fetches a URL with libcurl on the thread pool and returns its status, content type and body,
 * which can then be decoded to text. GetAsync collects the settings and passes them to the
 * blocking Perform, whose callbacks watch the body size and the cancellation token during the
 * transfer. Cancellation, time-out, an oversized body and other transfer failures each leave as a
 * different exception. Perform does not judge the HTTP status; that waits until
 * EnsureSuccessStatusCode is called.
 */
#include "Service/Api/HttpClient.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include "Downloader/Curl.h"
#include "Service/Api/SiteSettings.h"
#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::Service::Api {
namespace {

// Stops the transfer (by taking nothing) once the body would pass the limit.
size_t AppendBody(char* data, size_t size, size_t count, void* body) {
    auto* bytes = static_cast<QByteArray*>(body);
    // Checked before appending, so the body never grows past the limit, while one of exactly
    // MaxBodyBytes is accepted. Returning fewer bytes than were delivered makes libcurl stop with
    // a write error.
    if (bytes->size() + static_cast<qsizetype>(size * count) > HttpClient::MaxBodyBytes)
        return 0;
    bytes->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

int AbortWhenCancelled(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Libcurl also calls this while no data arrives, so a stalled transfer can be cancelled. A
    // non-zero result ends it with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<const Tasks::CancellationToken*>(token)->IsCancellationRequested() ? 1 : 0;
}

HttpResponse Perform(const QString& url, const Tasks::CancellationToken& token, long long timeoutMs,
                     const QString& extraCaFile) {
    HttpResponse response;
    Downloader::Curl::Easy easy = Downloader::Curl::MakeEasy();
    CURL* handle = easy.get();
    // Starts as an empty string, so FailureMessage gets terminated text even when libcurl writes
    // no detail.
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for time-outs; they act on the whole process and do not
    // suit pool threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));  // every hop together
    Downloader::Curl::UseVerifiedHttps(handle, extraCaFile);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.Body);
    // Ends the request early when the server announces too large a size. AppendBody counts the
    // bytes that arrive, which covers a body of unannounced length.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HttpClient::MaxBodyBytes));
    // Libcurl calls the progress function only when this is 0; otherwise the token would never be
    // looked at.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortWhenCancelled);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &token);

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw Tasks::OperationCanceledException();
    if (code == CURLE_OPERATION_TIMEDOUT)
        throw HttpTimeoutException("The request was canceled because its time-out of " +
                                   std::to_string(timeoutMs) + " ms elapsed.");
    // A write error can be reported as an oversized body because AppendBody refuses data for no
    // other reason.
    if (code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR)
        throw ResponseTooLargeException("The response is larger than " + std::to_string(HttpClient::MaxBodyBytes) +
                                        " bytes.");
    if (code != CURLE_OK)
        throw HttpRequestException(Downloader::Curl::FailureMessage(handle, code, error));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.Status);
    // The string belongs to the handle, so it is copied into the response before the handle is
    // freed. It stays null when there is no such header, which gives an empty ContentType.
    const char* contentType = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    response.ContentType = contentType;
    return response;
}

// The charset parameter of a Content-Type header, without quotes; empty when there is none.
QByteArray DeclaredCharset(const QByteArray& contentType) {
    // For text/html; charset="UTF-8" the capture is UTF-8. The semicolon must come first, so a
    // longer parameter name that merely ends in charset does not match.
    static const QRegularExpression charset(QStringLiteral(R"(;\s*charset\s*=\s*"?([^";\s]+))"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = charset.match(QString::fromLatin1(contentType));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

}  // namespace

void HttpResponse::EnsureSuccessStatusCode() const {
    // Redirect statuses count as failures too: 204 passes, 304 throws.
    if (Status < 200 || Status > 299)
        throw HttpRequestException("Response status code does not indicate success: " + std::to_string(Status) + ".");
}

QString HttpResponse::ReadAsString() const {
    const QByteArray charset = DeclaredCharset(ContentType);
    QStringDecoder decoder;
    if (!charset.isEmpty()) {
        // A declared charset decides alone; the body's first bytes are not consulted, and a name
        // Qt cannot decode is an error, not a reason to fall back to UTF-8.
        decoder = QStringDecoder(charset.constData());
        if (!decoder.isValid())
            throw UnknownCharsetException("The character set provided in ContentType is invalid: " +
                                          charset.toStdString());
    } else {
        // Without a declaration a byte order mark decides, so a UTF-16 body that starts with one
        // is decoded as such; a body with no recognised mark is read as UTF-8.
        decoder = QStringDecoder(QStringConverter::encodingForData(Body).value_or(QStringConverter::Utf8));
    }
    return decoder.decode(Body);
}

HttpClient& HttpClient::Shared() {
    static HttpClient client;
    return client;
}

QCoro::Task<HttpResponse> HttpClient::GetAsync(QString url, Tasks::CancellationToken token) {
    // Read once per request, so a later change of the time-out affects only later calls.
    const long long timeoutMs = timeoutMs_.load();
    const QString extraCaFile = SiteSettings::ExtraCaFile();
    // g++ 12 destroys non-trivial temporaries of a co_await expression twice: the work
    // and its result are named locals.
    auto work = [url = std::move(url), token = std::move(token), timeoutMs, extraCaFile] {
        // Perform takes references into this closure, which owns the URL and the token, so the
        // caller's originals need not outlive the transfer.
        return Perform(url, token, timeoutMs, extraCaFile);
    };
    HttpResponse response = co_await Tasks::RunAsync(std::move(work));
    co_return response;
}

}  // namespace TessalineQuillmere::Service::Api
