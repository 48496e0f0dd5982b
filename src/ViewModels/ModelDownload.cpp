/*
 * Fetches one file over https into a partial file next to its target, verifies it and cleans up.
 * Downloadlmke drives the whole path: argument checks, leftover removal, transfer, wait for
 * release, digest check, clean-up. The transfer reports back through two routes, its completion
 * event and its own task, and CompletionPromise lets the first of them decide. Errors after set-up
 * begins pass through UserError, which logs them and swaps in a text for the user. Progress
 * arrives on the thread that raises it, so the values behind the properties are atomics.
 */
#include "ViewModels/ModelDownload.h"

#include <cerrno>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <chrono>

#include "Downloader/DownloadService.h"
#include "Downloader/Errors.h"
#include "Downloader/FileDigest.h"
#include "Service/Api/SiteSettings.h"
#include "Service/Logger.h"
#include "Tasks/ThreadPool.h"
#include "Util/AssistedMethod.h"

namespace TessalineQuillmere::ViewModels {
namespace {

using Service::Logger;
using namespace Downloader;

// Settled once, by the first of the completion event and the transfer task; the awaiter
// resumes through the future on its own thread, never inline on the settling one.
class CompletionPromise {
public:
    // The future counts as running from here on, so an awaiter that comes before the outcome
    // suspends until Settle finishes it.
    CompletionPromise() { promise_.start(); }
    QFuture<bool> Future() { return promise_.future(); }
    // Meaningful only once the future has finished; null then means success. The future's bool
    // alone does not tell why a transfer failed.
    std::exception_ptr Error() const { return error_; }

    void TrySetResult(bool value) { Settle(value, nullptr); }
    void TrySetException(std::exception_ptr error) { Settle(false, std::move(error)); }
    void TrySetCanceled() { TrySetException(std::make_exception_ptr(Tasks::OperationCanceledException())); }

private:
    // The atomic exchange lets exactly one caller through. If the transfer task faults and the
    // completion event then reports the same fault, the second call returns here and the first
    // error stands.
    void Settle(bool value, std::exception_ptr error) {
        if (settled_.exchange(true))
            return;
        // Stored before finish(), which wakes the awaiter: the other order would let it read a
        // null error and take a failure for success.
        error_ = std::move(error);
        promise_.addResult(value);
        promise_.finish();
    }

    std::atomic<bool> settled_{false};
    std::exception_ptr error_;
    QPromise<bool> promise_;
};

// The extension has to stay equal to the suffix Downloadlmke appends to build its partial path.
// Resuming also needs the package to survive a failure, hence ResumeDownload on and
// ClearPackageOnCompletionWithFailure off.
DownloadConfiguration ModelDownloadConfiguration() {
    DownloadConfiguration configuration;
    configuration.ParallelDownload = true;
    configuration.ChunkCount = 8;
    configuration.BufferBlockSize = 8192;
    configuration.MaxTryAgainOnFailure = 50;
    configuration.DownloadFileExtension = QStringLiteral(".download");
    configuration.ClearPackageOnCompletionWithFailure = false;
    configuration.CheckDiskSizeBeforeDownload = true;
    configuration.ResumeDownload = true;
    configuration.RequestConfiguration = {};  // no proxy
    configuration.RequestConfiguration.ExtraCaFile = Service::Api::SiteSettings::ExtraCaFile();
    return configuration;
}

// Watches the transfer task only for a fault or a cancellation.
QCoro::Task<void> WatchTransfer(DownloadService* service, QString url, QString savePath,
                                std::shared_ptr<CompletionPromise> promise) {
    // A normal return settles nothing, since success is announced by the completion event. The
    // task holds a bare service pointer, so the service must stay alive until this coroutine has
    // ended; Downloadlmke awaits it for that reason.
    try {
        co_await service->DownloadFileTaskAsync(std::move(url), std::move(savePath));
    } catch (const Tasks::OperationCanceledException&) {
        promise->TrySetCanceled();
    } catch (...) {
        promise->TrySetException(std::current_exception());
    }
}

bool IsHttpsAddress(const QString& url) {
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    return address.isValid() && address.scheme() == QLatin1String("https") && !address.host().isEmpty();
}

// Logs a failure of the transfer or the checks and gives the error the caller sees,
// whose message is the user text; the first kind that fits decides.
std::exception_ptr UserError(std::exception_ptr caught, const QString& savePath) {
    const auto fail = [&caught](const QString& caption, const char* text) {
        Logger::LogError(caption, caught);
        return std::make_exception_ptr(std::runtime_error(text));
    };
    // Rethrowing is how the stored pointer gets its type back, so that the handlers below can sort
    // it.
    try {
        std::rethrow_exception(caught);
    } catch (const PathTooLongException&) {
        return fail("Save path is too long: " + savePath,
                    "The save path is too long. Please install the application in a shorter directory.");
    } catch (const UnauthorizedAccessException&) {
        return fail("No permission to write to the save path: " + savePath,
                    "You do not have permission to write to the target directory. Please run the application as an "
                    "administrator or choose a different location.");
    } catch (const Tasks::OperationCanceledException&) {
        return fail(QStringLiteral("Download was cancelled or timed out"),
                    "The download was cancelled because the network was interrupted or timed out. Please check your "
                    "connection and try again.");
    } catch (const HttpRequestException&) {
        return fail(QStringLiteral("Download failed: the network is unreachable or the remote server returned an error"),
                    "The network connection failed. Please check your connection or try again later.");
    } catch (const IOException&) {
        // The lock and digest failures that Downloadlmke throws itself also land here. Their exact
        // wording goes to the log, and the user gets the general text with the original error
        // nested inside it.
        Logger::LogError("An I/O error occurred during the download: " + savePath, caught);
        try {
            std::throw_with_nested(std::runtime_error(
                "Reading or writing the file failed. The disk may be out of space or the file may be blocked by "
                "antivirus software."));
        } catch (...) {
            return std::current_exception();
        }
    } catch (const InvalidOperationException&) {
        return fail(QStringLiteral("The downloader is in an invalid state"),
                    "The downloader entered an invalid internal state. Please restart the application and try again.");
    } catch (...) {
        return fail(QStringLiteral("An unknown error occurred while downloading lmke"),
                    "An unknown error occurred during the download. Please restart the application and try again.");
    }
}

}  // namespace

ModelDownload::ModelDownload(QObject* parent) : QObject(parent) {}

QString ModelDownload::DataFolder() { return QDir(QDir::homePath()).filePath(QStringLiteral(".Tessaline-Quillmere")); }

// Gives "<home>/.Tessaline-Quillmere/a.bin" for "a.bin" and throws for "../a.bin", for a blank
// name and for none at all. The name is tested for blankness after trimming but used untrimmed.
QString ModelDownload::ModelFilePath(const std::optional<QString>& data) {
    if (!data || data->trimmed().isEmpty())
        throw ArgumentException("The version information names no data file. Please update the application.", "data");
    const QString& name = *data;
    // Only a plain name stays inside the data folder whatever the manifest says.
    if (name.contains(u'/') || name.contains(u'\\') || name.contains(QChar(0)) || name == u"." || name == u"..")
        throw ArgumentException(("The version information names an unsafe data file: \"" + name +
                                 "\". Please update the application.").toStdString(),
                                "data");
    return QDir(DataFolder()).filePath(name);
}

// The exchange returns the former value, so setting the same state twice emits one signal at most.
void ModelDownload::SetIsDownloading(bool value) {
    if (isDownloading_.exchange(value) != value)
        emit IsDownloadingChanged();
}

// Runs on whichever thread raises the event, because it is connected directly. Each value is
// stored before its signal goes out, so a receiver that reads the property sees the new one.
void ModelDownload::OnDownloadProgressChanged(const DownloadProgressChangedEventArgs& e) {
    const auto store = [](std::atomic<double>& field, double value) {
        const double old = field.exchange(value);
        // NaN differs from itself, so without the second test a repeated NaN would emit a change
        // at each report.
        return !(old == value || (std::isnan(old) && std::isnan(value)));
    };
    if (store(percentage_, e.ProgressPercentage))
        emit DownloaderPercentageChanged();
    // Bytes per second become MiB per second: 2621440 / 1048576 gives 2.5.
    if (store(speed_, e.AverageBytesPerSecondSpeed / 1048576.0))
        emit DownloaderSpeedChanged();
}

// The strings are taken by value because the coroutine outlives the caller's expression. The
// argument checks throw before the flag is raised or anything is touched on disk, and their
// ArgumentException reaches the caller without going through UserError.
QCoro::Task<void> ModelDownload::Downloadlmke(QString url, QString savePath, QString expectedMd5, bool isRetry) {
    if (url.trimmed().isEmpty())
        throw ArgumentException("The download URL must not be empty", "url");
    if (savePath.trimmed().isEmpty())
        throw ArgumentException("The save path must not be empty", "savePath");
    if (!IsHttpsAddress(url))
        throw ArgumentException("The download URL must be an https:// address", "url");

    const QString partialPath = savePath + QStringLiteral(".download");
    if (isRetry) {
        Logger::LogInfo("Resume mode: keeping the temporary file " + partialPath);
    } else {
        Logger::LogInfo(QFileInfo::exists(partialPath)
                            ? "Found an unfinished download file; attempting to resume automatically: " + partialPath
                            : "No temporary file found; starting a fresh download: " + partialPath);
        // Only the finished target is removed here. The partial file stays even on a first
        // attempt, which is what allows an automatic resume.
        co_await WaitAndDeleteFileAsync(savePath, QStringLiteral("First download - clean up leftover target file"));
    }

    SetIsDownloading(true);
    auto promise = std::make_shared<CompletionPromise>();
    std::unique_ptr<DownloadService> service;
    std::optional<QCoro::Task<void>> transfer;
    // A co_await is not allowed inside a catch handler, so the error is parked here while the
    // awaited clean-up runs, and is rethrown at the very end.
    std::exception_ptr failure;
    try {
        service = std::make_unique<DownloadService>(ModelDownloadConfiguration());
        // A direct connection runs the slot on the emitting thread, without waiting for this
        // object's event loop.
        connect(service.get(), &DownloadService::DownloadProgressChanged, this,
                &ModelDownload::OnDownloadProgressChanged, Qt::DirectConnection);
        connect(service.get(), &DownloadService::DownloadFileCompleted, this,
                [this, promise](const AsyncCompletedEventArgs& e) {
                    if (e.Cancelled)
                        promise->TrySetCanceled();
                    else if (e.Error)
                        promise->TrySetException(e.Error);
                    else  // the short wait happens on this object's thread, holding no worker
                        QMetaObject::invokeMethod(this, [promise] {
                            // Success is held back for half a second, while errors and
                            // cancellations settle at once. A fault of the transfer task within
                            // that time therefore still wins.
                            QTimer::singleShot(500, [promise] { promise->TrySetResult(true); });
                        }, Qt::QueuedConnection);
                },
                Qt::DirectConnection);
        // A QCoro task starts running when it is called, so the transfer is under way from here.
        // Keeping the task lets the clean-up wait for its end.
        transfer.emplace(WatchTransfer(service.get(), url, savePath, promise));

        QFuture<bool> completion = promise->Future();
        // The awaited bool is ignored, because the error stored beside it tells success from
        // failure.
        co_await completion;
        if (promise->Error())
            std::rethrow_exception(promise->Error());

        // Each awaited result is a named local: g++ 12 miscompiles a co_await inside an if condition.
        const bool released = co_await WaitForFileReleasedAsync(savePath, 10);
        if (!released)
            throw IOException("The downloaded file is being used by another program. Please check whether your "
                              "antivirus software is blocking it.");
        const bool verified = co_await VerifyDownloadedFileMd5Async(savePath, expectedMd5);
        if (!verified) {
            // Removing the rejected file keeps it from being taken for a finished model, and makes
            // the existence test further down treat the download as incomplete.
            QFile::remove(savePath);
            throw IOException("MD5 verification failed: the downloaded file is invalid and will be downloaded again.");
        }
        const double megabytes = static_cast<double>(QFileInfo(savePath).size()) / 1024.0 / 1024.0;
        Logger::LogInfo("File verification passed, download complete: " +
                        Util::AssistedMethod::FormatFixed(megabytes, 2) + " MB, path: " + savePath);
    } catch (...) {
        failure = UserError(std::current_exception(), savePath);
    }

    // The order matters: disconnecting first keeps late events from this object, Clear then winds
    // the service down, and awaiting the transfer ends the last user of the service pointer before
    // the service is destroyed. This runs after success and failure alike.
    if (service) {
        disconnect(service.get(), nullptr, this, nullptr);
        co_await service->Clear();
        if (transfer)
            co_await std::move(*transfer);
    }
    if (!QFileInfo::exists(savePath))
        Logger::LogInfo("Download is incomplete; keeping the temporary file so it can be resumed: " + partialPath);
    else
        co_await WaitAndDeleteFileAsync(partialPath, QStringLiteral("Download succeeded - clean up temporary file"));
    // Lowered before the rethrow, so a caller handling the error already sees the download as
    // ended.
    SetIsDownloading(false);
    if (failure)
        std::rethrow_exception(failure);
}

// Polls about twice a second, so 10 seconds allow roughly 20 tries. A missing file and a lock held
// elsewhere are both retried; with zero seconds the loop is never entered and the answer is false.
QCoro::Task<bool> ModelDownload::WaitForFileReleasedAsync(QString path, int seconds) {
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addSecs(seconds);
    const QByteArray file = QFile::encodeName(path);
    while (QDateTime::currentDateTimeUtc() < deadline) {
        // Linux has no share modes: another holder shows itself by a lock on the file.
        const int handle = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
        int error = errno;
        if (handle >= 0) {
            // LOCK_NB makes a held lock fail at once instead of blocking the thread. The lock is
            // only a probe: closing the handle gives it up again, so nothing is reserved for the
            // caller.
            const bool locked = ::flock(handle, LOCK_EX | LOCK_NB) == 0;
            // Saved before close(), which may overwrite errno.
            error = errno;
            ::close(handle);
            if (locked)
                co_return true;
        }
        // Waiting does not cure a refused permission or a directory in the file's place, so these
        // end the wait early.
        if (error == EACCES || error == EPERM || error == EISDIR)
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
    co_return false;
}

QCoro::Task<bool> ModelDownload::VerifyDownloadedFileMd5Async(QString path, QString expectedMd5) {
    // No expected digest counts as verified, even if the file is absent, as this test comes before
    // the existence check.
    if (expectedMd5.trimmed().isEmpty()) {
        Logger::LogInfo(QStringLiteral(
            "version.json does not provide an MD5; skipping the post-download MD5 verification."));
        co_return true;
    }
    if (!QFileInfo::exists(path))
        co_return false;
    // The digest reads the whole file, so it runs on the pool. The lambda owns its encoded path
    // and shares nothing with this coroutine.
    auto digest = [file = QFile::encodeName(path).toStdString()] { return Md5HexOfFile(file); };
    const std::string actual = co_await Tasks::RunAsync(std::move(digest));
    // Only the expected side is trimmed and lowered, so the match relies on Md5HexOfFile giving
    // lower-case digits.
    const bool same = QString::fromStdString(actual) == expectedMd5.trimmed().toLower();
    Logger::LogInfo(same ? QStringLiteral("Post-download MD5 verification passed")
                         : QStringLiteral("Post-download MD5 verification failed"));
    co_return same;
}

QCoro::Task<void> ModelDownload::WaitAndDeleteFileAsync(QString path, QString caption) {
    const QByteArray file = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at a link itself, so a link whose target is gone is still found and deleted. If
    // nothing is there, the method ends without a log entry.
    if (::lstat(file.constData(), &info) != 0)
        co_return;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // ENOENT means someone else removed the file in between, which is the wanted result and is
        // logged as such.
        if (::unlink(file.constData()) == 0 || errno == ENOENT) {
            Logger::LogInfo(caption + ": deleted " + path);
            co_return;
        }
        const int error = errno;
        // Retrying cannot help with these codes. ThrowFileError turns the code into an exception
        // solely so that the logger gets one; it is caught right here, and the caller goes on.
        if (error == EACCES || error == EPERM || error == EROFS || error == EISDIR) {
            try {
                ThrowFileError("Cannot delete", path.toStdString(), error);
            } catch (const std::exception& e) {
                Logger::LogError(caption + ": failed to delete " + path, e);
            }
            co_return;
        }
        Logger::LogInfo(caption + ": the file is in use, retrying (" + QString::number(attempt) + "/5): " + path);
        // The pause follows the fifth attempt too, so giving up takes about five seconds.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1000));
    }
    Logger::LogInfo(caption + ": still unable to delete after several retries; it may be locked by antivirus software: " +
                    path);
}

}  // namespace TessalineQuillmere::ViewModels
