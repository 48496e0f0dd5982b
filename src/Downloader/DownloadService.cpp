/*
 * Runs one download at a time as a pool task and turns its result, exceptions included, into a
 * completion signal. The busy flag admits a single transfer, and a cancellation source made for
 * each download lets the caller's token, Clear and the destructor all stop it. Clear then waits
 * for the signal sent last.
 */
#include "Downloader/DownloadService.h"

#include <stdexcept>

#include <qcoro/qcorosignal.h>

#include "Downloader/Errors.h"
#include "Downloader/SegmentedTransfer.h"
#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::Downloader {

DownloadService::DownloadService(DownloadConfiguration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {}

DownloadService::~DownloadService() { cancellation_.Cancel(); }

QCoro::Task<void> DownloadService::DownloadFileTaskAsync(QString url, QString fileName, Tasks::CancellationToken token) {
    if (url.trimmed().isEmpty())
        throw ArgumentException("The download address must not be empty.", "url");
    if (fileName.trimmed().isEmpty())
        throw ArgumentException("The file name must not be empty.", "fileName");
    if (busy_)
        throw InvalidOperationException("This download service is already downloading a file.");
    busy_ = true;
    // A new source per download, since one cancelled by an earlier Clear would stop this transfer
    // at once.
    cancellation_ = Tasks::CancellationTokenSource::CreateLinked(token);
    const Tasks::CancellationToken cancel = cancellation_.Token();

    // Named, not a temporary of the co_await: g++ 12 would destroy its captures twice.
    auto transfer = [this, cancel, url = url.toStdString(), target = fileName.toStdString(),
                     partial = (fileName + configuration_.DownloadFileExtension).toStdString()] {
        AsyncCompletedEventArgs completed;
        try {
            SegmentedTransfer(url, partial, target, configuration_, cancel,
                              [this](const DownloadProgressChangedEventArgs& e) { emit DownloadProgressChanged(e); })
                .Run();
        } catch (const Tasks::OperationCanceledException&) {
            // A timeout is also an OperationCanceledException, so the token decides: if nobody
            // asked to stop, an HttpTimeoutException is reported as an error.
            if (cancel.IsCancellationRequested())
                completed.Cancelled = true;
            else
                completed.Error = std::current_exception();
        } catch (...) {
            completed.Error = std::current_exception();
        }
        emit DownloadFileCompleted(completed);
    };
    co_await Tasks::RunAsync(std::move(transfer));
    // Cleared before the signal, so that whoever resumes from Clear finds the service free for
    // another download.
    busy_ = false;
    emit TransferEnded();
}

QCoro::Task<void> DownloadService::Clear() {
    if (!busy_)
        co_return;
    cancellation_.Cancel();
    co_await qCoro(this, &DownloadService::TransferEnded);
}

}  // namespace TessalineQuillmere::Downloader
