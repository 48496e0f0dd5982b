#pragma once

#include <atomic>
#include <optional>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>


namespace TessalineQuillmere::Downloader {
struct DownloadProgressChangedEventArgs;
}

namespace TessalineQuillmere::ViewModels {

// The model download of the splash screen: fetches the model file ("the database") into
// the data folder, resumably, waits until nothing holds it, checks its MD5 digest and
// cleans up, reporting progress through three notifying properties. The splash view
// model owns one and forwards to it.
class ModelDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool IsDownloading READ IsDownloading NOTIFY IsDownloadingChanged)
    Q_PROPERTY(double DownloaderPercentage READ DownloaderPercentage NOTIFY DownloaderPercentageChanged)
    Q_PROPERTY(double DownloaderSpeed READ DownloaderSpeed NOTIFY DownloaderSpeedChanged)

public:
    explicit ModelDownload(QObject* parent = nullptr);

    // True from just before a transfer is set up until its clean-up has ended.
    bool IsDownloading() const { return isDownloading_; }
    // The last reported progress, 0 to 100, and average speed in MiB/s; kept between calls.
    // Both change on the download's worker thread: receivers on another thread get the
    // notifications queued.
    double DownloaderPercentage() const { return percentage_; }
    double DownloaderSpeed() const { return speed_; }

    // ".Tessaline-Quillmere" in the user's home folder.
    static QString DataFolder();
    // The model file's path for a manifest's `data`. Throws Downloader::ArgumentException
    // for a missing name and for one that is not a plain file name inside the data
    // folder (a folder separator, ".", "..").
    static QString ModelFilePath(const std::optional<QString>& data);

    // Downloads `url` (https only) to `savePath` and verifies it against `expectedMd5`
    // (skipped when empty). Fails with Downloader::ArgumentException for an empty or
    // non-https `url` and an empty `savePath`, otherwise with a std::runtime_error whose
    // message is the user text for what went wrong. `isRetry` keeps a leftover target.
    QCoro::Task<void> Downloadlmke(QString url, QString savePath, QString expectedMd5, bool isRetry);

    // True as soon as the file can be opened and locked exclusively; false after
    // `seconds`, or at once when the file cannot be opened for a reason other than being
    // in use or missing.
    static QCoro::Task<bool> WaitForFileReleasedAsync(QString path, int seconds);
    static QCoro::Task<bool> VerifyDownloadedFileMd5Async(QString path, QString expectedMd5);
    // Deletes a file, retrying while it is in use; never fails.
    static QCoro::Task<void> WaitAndDeleteFileAsync(QString path, QString caption);


signals:
    void IsDownloadingChanged();
    void DownloaderPercentageChanged();
    void DownloaderSpeedChanged();

private:
    void SetIsDownloading(bool value);
    void OnDownloadProgressChanged(const Downloader::DownloadProgressChangedEventArgs& e);

    std::atomic<bool> isDownloading_{false};
    std::atomic<double> percentage_{0};
    std::atomic<double> speed_{0};
};

}  // namespace TessalineQuillmere::ViewModels
