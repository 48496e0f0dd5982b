#include "ViewModels/TxtRewriteViewModel.h"

#include <stdexcept>

#include "NavigationManager.h"
#include "Service/AIRewriter.h"
#include "Service/Logger.h"
#include "UiKit/Controls/MessageBox.h"
#include "UiKit/Threading/Dispatcher.h"
#include "UiKit/Threading/FireAndForget.h"
#include "Util/UnicodeText.h"
#include "ViewModels/MainWindowViewModel.h"

namespace TessalineQuillmere::ViewModels {

namespace {

// The registry's rewriter, read at each call.
TxtRewriteViewModel::Rewriter RegistryRewriter() {
    return {
        [](QString text, Tasks::CancellationToken token) {
            return NavigationManager::AIRewriter().SplitTxtAsync(std::move(text), std::move(token));
        },
        [](int level, Models::SplitSegmentList segments, TxtRewriteViewModel::ChunkHandler onChunk,
           Tasks::CancellationToken token) {
            return NavigationManager::AIRewriter().RewriteSegmentsAsync(level, std::move(segments), std::move(onChunk),
                                                                        std::move(token));
        },
    };
}

// An exception_ptr cannot be inspected directly, so it is rethrown to reach its text.
QString MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace

TxtRewriteViewModel::TxtRewriteViewModel(Rewriter rewriter) : rewriter_(std::move(rewriter)) {
    if (!rewriter_.SplitTxtAsync || !rewriter_.RewriteSegmentsAsync)
        rewriter_ = RegistryRewriter();
}

TxtRewriteViewModel::~TxtRewriteViewModel() = default;

UiKit::AsyncRelayCommand* TxtRewriteViewModel::RewriteAllCommand() {
    // Made on first use and owned by this object as its parent. Concurrent executions must be
    // allowed, or the second press could not reach RewriteAllAsync while the first is still
    // running.
    if (!rewriteAllCommand_)
        rewriteAllCommand_ = new UiKit::AsyncRelayCommand([this] { return RewriteAllAsync(); },
                                                          UiKit::AsyncRelayCommandOptions::AllowConcurrentExecutions, this);
    return rewriteAllCommand_;
}

QCoro::Task<> TxtRewriteViewModel::RewriteAllAsync() {
    if (IsRewriting() && cancellation_) {
        // A press during the run stops it; the run resets the flags as it unwinds. Its
        // rewrites run under its token and end with it: the Word page's go on.
        cancellation_->Cancel();
        co_return;
    }
    if (IsRewriteBusy())
        co_return;

    SetIsRewriteBusy(true);
    cancellation_ = std::make_unique<Tasks::CancellationTokenSource>();
    SetIsRewriting(true);
    MainWindowViewModel& main = NavigationManager::MainWindowViewModel();
    main.BeginRewriteSpeedStatistics();

    const Tasks::CancellationToken token = cancellation_->Token();
    // Kept for the whole run: a coroutine handler's captures live in this copy.
    const auto handler = RewriteAllRequested;
    std::exception_ptr failure;
    try {
        if (handler)
            co_await handler(token);
    } catch (const Tasks::OperationCanceledException&) {
        // A stopped run ends silently.
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        Service::Logger::LogError(QStringLiteral("Rewrite text"), failure);
        const QString message = QStringLiteral("An error occurred during the rewrite: ") + MessageOf(failure);
        UiKit::Dispatcher::UIThread().Post([message] {
            UiKit::FireAndForget(UiKit::OverlayMessageBox::ShowAsync(message, QStringLiteral("Error"),
                                                                     UiKit::MessageBoxIcon::Error));
        });
    }

    DropSegmentCache();
    main.EndRewriteSpeedStatistics();
    SetIsRewriting(false);
    SetIsRewriteBusy(false);
    cancellation_.reset();
}

// Returns true only when the cache is filled. A blank text gives false without a call or a
// message; a failed split gives false after the user has closed the error box.
QCoro::Task<bool> TxtRewriteViewModel::PrepareSplitAsync(QString text, Tasks::CancellationToken token) {
    DropSegmentCache();
    if (Util::IsBlank(text))
        co_return false;
    SplitResult result = co_await rewriter_.SplitTxtAsync(text, token);
    if (result.Success) {
        segmentCache_ = std::move(result.Value);
        // From now on a line outside the cache is an error for RewriteLineAsync, which no longer
        // splits such a line by itself.
        prepared_ = true;
        co_return true;
    }
    co_await ShowSplitErrorAsync(result.Message);
    co_return false;
}

QCoro::Task<> TxtRewriteViewModel::RewriteLineAsync(int line, QString text, ChunkHandler onChunk,
                                                    Tasks::CancellationToken token) {
    if (Util::IsBlank(text))
        co_return;

    std::optional<Models::SplitSegmentList> segments;
    if (segmentCache_ && line >= 1 && line <= segmentCache_->size()) {
        // This is a copy, so the cache may be dropped or refilled while the rewrite is suspended.
        segments = segmentCache_->at(line - 1);
    } else if (prepared_) {
        throw std::logic_error("The server did not return the requested text paragraph.");
    } else {
        // A single line that the editor rewrites by itself, outside a run.
        SplitResult result = co_await rewriter_.SplitTxtAsync(text, token);
        if (!result.Success) {
            // The user has been told by the box, so the method returns normally and does not add a
            // second report by throwing.
            co_await ShowSplitErrorAsync(result.Message);
            co_return;
        }
        // One line was sent, so only the first group is used. An empty result leaves the segments
        // unset and fails in the check below.
        if (!result.Value.isEmpty())
            segments = result.Value.first();
    }
    if (!segments || segments->isEmpty())
        throw std::logic_error("The server returned no segments for this paragraph.");

    // Read now: a strength change during the run applies from the next line on.
    const int strength = RewriteStrength();
    MainWindowViewModel* main = &NavigationManager::MainWindowViewModel();
    // Each chunk is counted for the speed before the editor receives it. The handler is moved in,
    // so it lives as long as this wrapper.
    ChunkHandler forward = [main, onChunk = std::move(onChunk)](const QString& chunk) {
        main->AddGeneratedText(chunk);
        onChunk(chunk);
    };
    co_await rewriter_.RewriteSegmentsAsync(strength, std::move(*segments), std::move(forward), token);
}

QCoro::Task<> TxtRewriteViewModel::ShowSplitErrorAsync(QString message) {
    const QString shown =
        Util::IsBlank(message) ? QStringLiteral("The service is temporarily unavailable. Please try again later.") : message;
    // Captures the text by value, as the dispatcher runs it later on the UI thread.
    auto show = [shown] {
        return UiKit::OverlayMessageBox::ShowAsync(shown, QStringLiteral("Failed"), UiKit::MessageBoxIcon::Warning);
    };
    co_await UiKit::Dispatcher::UIThread().InvokeAsync(std::move(show));
}

// Both are cleared together: prepared_ left true without a cache would make each later single line
// throw.
void TxtRewriteViewModel::DropSegmentCache() {
    segmentCache_.reset();
    prepared_ = false;
}

}  // namespace TessalineQuillmere::ViewModels
