/*
 * Turns each of the site's two documents into a parsed value. Both public calls go through one
 * template, which builds the URL, awaits the shared HTTP client, rejects a bad status and parses
 * on the thread pool. A handled failure is logged and replaced by the fallback, so the result
 * alone does not tell a failed fetch from an empty document.
 */
#include "Service/Api/ApiClient.h"

#include "Models/AppJsonSerializerContext.h"
#include "Service/Api/HttpClient.h"
#include "Service/Api/SiteSettings.h"
#include "Service/Logger.h"
#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::Service::Api {
namespace {

// Fetches one document and parses it; the handled failures are logged under `caption`
// and give `fallback`.
template <typename Result, typename Parse>
QCoro::Task<Result> FetchDocument(const char* path, QString caption, Parse parse, Result fallback,
                                  Tasks::CancellationToken token) {
    try {
        QString url = SiteSettings::Url(QString::fromLatin1(path));
        // The token is copied, not moved, because the cancellation handler below asks it again.
        const HttpResponse response = co_await HttpClient::Shared().GetAsync(std::move(url), token);
        // Checked before parsing, so the page that comes with a 404 never reaches the JSON parser.
        response.EnsureSuccessStatusCode();
        // Decoding and parsing a document of up to a few megabytes stays off the caller's thread.
        auto read = [response, parse] { return parse(response.ReadAsString().toUtf8()); };
        Result result = co_await Tasks::RunAsync(std::move(read));
        co_return result;
    } catch (const HttpRequestException& e) {
        Logger::LogError(caption, e);
    } catch (const ResponseTooLargeException& e) {  // an invalid document, like any other
        Logger::LogError(caption, e);
    } catch (const Models::JsonException& e) {
        Logger::LogError(caption, e);
    } catch (const Tasks::OperationCanceledException& e) {
        // The token tells a cancellation the caller asked for, which goes on to the caller, from
        // any other, which is logged and gives the fallback.
        if (token.IsCancellationRequested())
            throw;
        Logger::LogError(caption, e);
    }
    co_return fallback;
}

}  // namespace

QCoro::Task<std::optional<Models::VersionInfo>> ApiClient::GetVersionAsync(Tasks::CancellationToken token) {
    auto manifest = co_await FetchDocument<std::optional<Models::VersionInfo>>(
        SiteSettings::VersionPath, QStringLiteral("Failed to retrieve the version manifest."),
        &Models::AppJsonSerializerContext::DeserializeVersionInfo, std::nullopt, std::move(token));
    co_return manifest;
}

QCoro::Task<QList<std::optional<Models::AnnouncementInfo>>> ApiClient::GetAnnouncementsAsync(
    Tasks::CancellationToken token) {
    auto notices = co_await FetchDocument<QList<std::optional<Models::AnnouncementInfo>>>(
        SiteSettings::NoticesPath, QStringLiteral("Failed to retrieve announcements."),
        &Models::AppJsonSerializerContext::DeserializeAnnouncements, {}, std::move(token));
    co_return notices;
}

}  // namespace TessalineQuillmere::Service::Api
