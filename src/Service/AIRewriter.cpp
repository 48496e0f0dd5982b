#include "Service/AIRewriter.h"

#include "Service/Api/DeviceApiClient.h"
#include "Service/LMKitService.h"
#include "Service/Logger.h"

namespace TessalineQuillmere::Service {

QCoro::Task<Api::ApiCallResult<QList<Models::SplitSegmentList>>> AIRewriter::SplitTxtAsync(
    QString text, Tasks::CancellationToken token) {
    using Result = Api::ApiCallResult<QList<Models::SplitSegmentList>>;
    // An absent text is segmented as an empty one. Built as its own statement: g++ 12
    // destroys a conditional's temporary twice when it is an argument inside co_await.
    const QString input = text.isNull() ? QStringLiteral("") : text;
    const auto split = co_await Api::DeviceApiClient::SplitTxtAsync(input, token);
    if (split.Success)
        co_return Result::Ok(LMKitService::GroupByParagraph(split.Value));
    co_return Result::Fail(split.Code, split.Message);
}

QCoro::Task<void> AIRewriter::RewriteSegmentsAsync(int level, Models::SplitSegmentList segments,
                                                   std::function<void(const QString&)> onChunk,
                                                   Tasks::CancellationToken token) {
    if (segments.isEmpty())
        co_return;
    try {
        // The stream lives in this frame: it is closed (and its producer stopped) by the
        // time this call returns, however it ends.
        auto stream = LMKitService::RewriteSegmentsStreamAsync(std::move(segments), level, token);
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            token.ThrowIfCancellationRequested();
            const QString& item = *it;
            if (!item.isEmpty())
                onChunk(item);
        }
    } catch (const Tasks::OperationCanceledException&) {
        Logger::LogInfo(QStringLiteral("The client canceled the request"));
    } catch (const std::exception& error) {
        Logger::LogError(QStringLiteral("Local segment rewrite failed"), error);
    } catch (...) {
        Logger::LogError(QStringLiteral("Local segment rewrite failed"), std::current_exception());
    }
}

std::shared_ptr<QueuedRewrites> AIRewriter::RewriteAhead(int level, const QList<Models::SplitSegmentList>& groups,
                                                         Tasks::CancellationToken token) {
    return LMKitService::RewriteAhead(groups, level, std::move(token));
}

QCoro::Task<Models::RewriteResult> AIRewriter::Stop() {
    LMKitService::StopGeneration();
    co_return Models::RewriteResult{true, std::nullopt};
}

}  // namespace TessalineQuillmere::Service
