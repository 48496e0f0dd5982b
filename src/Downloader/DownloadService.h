#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "Downloader/DownloadConfiguration.h"
#include "Downloader/DownloadEvents.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Downloader {

// Downloads one file at a time, segmented and resumable (see SegmentedTransfer). Both
// signals are emitted on the transfer's worker thread: connect with a direct connection
// to run there, or a queued one to hear them on the receiver's thread.
class DownloadService : public QObject {
    Q_OBJECT

public:
    explicit DownloadService(DownloadConfiguration configuration, QObject* parent = nullptr);
    // Cancels a running transfer; await Clear() first to be sure it has ended.
    ~DownloadService() override;

    const DownloadConfiguration& Configuration() const { return configuration_; }
    bool IsBusy() const { return busy_; }

    // Downloads `url` into `fileName` through fileName + DownloadFileExtension, and
    // completes when the transfer has ended. The outcome comes through
    // DownloadFileCompleted, emitted once before the task completes; the task itself fails
    // only for an empty argument (ArgumentException) or a service already busy
    // (InvalidOperationException).
    QCoro::Task<void> DownloadFileTaskAsync(QString url, QString fileName, Tasks::CancellationToken token = {});

    // Cancels a running transfer and waits until it has ended; the service can then be
    // used again.
    QCoro::Task<void> Clear();

signals:
    void DownloadProgressChanged(const TessalineQuillmere::Downloader::DownloadProgressChangedEventArgs& e);
    void DownloadFileCompleted(const TessalineQuillmere::Downloader::AsyncCompletedEventArgs& e);
    void TransferEnded();

private:
    DownloadConfiguration configuration_;
    Tasks::CancellationTokenSource cancellation_;
    bool busy_ = false;
};

}  // namespace TessalineQuillmere::Downloader
