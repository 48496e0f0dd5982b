/*
 * Runs the start-up behind the splash window as a chain of coroutines: the constructor starts
 * RunStartupAsync, which awaits InitializeAsync and catches what it throws. InitializeAsync
 * narrows the manifest to one entry, gets the model file onto the disk and hands LoadModel to the
 * thread pool. Failures from either thread meet in ErrorMessage, whose change hook shows one box
 * and then leads to EndProcess. Success leaves through a posted RequestClose. The download's state
 * stays in ModelDownload and is only relayed here.
 */
#include "ViewModels/MainSplashViewoModel.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QFileInfo>
#include <QPointer>
#include <qcoro/qcorotimer.h>

#include "NavigationManager.h"
#include "Service/Api/ApiClient.h"
#include "Service/LMKitService.h"
#include "Service/Logger.h"
#include "Tasks/ThreadPool.h"
#include "UiKit/Controls/MessageBox.h"
#include "UiKit/Threading/Dispatcher.h"
#include "UiKit/Threading/FireAndForget.h"
#include "Util/AssistedMethod.h"
#include "Util/UnicodeText.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/ModelDownload.h"

namespace TessalineQuillmere::ViewModels {

namespace {

using Service::Logger;

QString AppVersion() { return MainWindowViewModel::Version(); }

// Rethrowing is the way to reach the exception behind the pointer. The text of what() is read as
// UTF-8 and copied into the result; anything not derived from std::exception gets the fixed
// sentence.
QString MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred during start-up.");
    }
}

}  // namespace

MainSplashViewoModel::MainSplashViewoModel(SplashStartupOptions options, QObject* parent)
    : ObservableObject(parent), options_(std::move(options)), download_(new ModelDownload(this)) {
    // ModelDownload notifies from the download's worker threads; pass that on as it comes,
    // the bindings carry it to the UI thread.
    connect(download_, &ModelDownload::IsDownloadingChanged, this, [this] { OnPropertyChanged(IsDownloadingKey()); },
            Qt::DirectConnection);
    connect(download_, &ModelDownload::DownloaderPercentageChanged, this,
            [this] { OnPropertyChanged(DownloaderPercentageKey()); }, Qt::DirectConnection);
    connect(download_, &ModelDownload::DownloaderSpeedChanged, this, [this] { OnPropertyChanged(DownloaderSpeedKey()); },
            Qt::DirectConnection);

    // Comes last because a QCoro task runs at once, up to its first real suspension: options_,
    // download_ and the connections above must already be in place.
    UiKit::FireAndForget(RunStartupAsync());
}

MainSplashViewoModel::~MainSplashViewoModel() = default;

// Read from ModelDownload on each call, so there is no second copy here that could fall out of
// step with it.
bool MainSplashViewoModel::IsDownloading() const { return download_->IsDownloading(); }
double MainSplashViewoModel::DownloaderPercentage() const { return download_->DownloaderPercentage(); }
double MainSplashViewoModel::DownloaderSpeed() const { return download_->DownloaderSpeed(); }

UiKit::RelayCommand* MainSplashViewoModel::ExitCommand() {
    // Made on first use without a lock, so calls belong on one thread. The parent given here
    // deletes the command with this object.
    if (!exitCommand_)
        exitCommand_ = new UiKit::RelayCommand([this] { Exit(); }, {}, this);
    return exitCommand_;
}

QCoro::Task<> MainSplashViewoModel::RunStartupAsync() {
    std::exception_ptr failure;
    try {
        co_await InitializeAsync();
    } catch (...) {
        // Catches what InitializeAsync does not report itself, such as the argument error for an
        // absent version or the failure of the last download attempt.
        failure = std::current_exception();
    }
    if (failure)
        SetErrorMessage(MessageOf(failure));
}

QCoro::Task<> MainSplashViewoModel::InitializeAsync() {
    const std::optional<Models::VersionInfo> manifest = co_await Service::Api::ApiClient::GetVersionAsync();
    if (!manifest) {
        SetErrorMessage(QStringLiteral("Unable to retrieve version information. Please check your network connection."));
        co_return;
    }

    const std::optional<Models::VersionInfo> selected = SelectVersionInfoForCurrentApp(*manifest);
    if (!selected) {
        SetErrorMessage(QStringLiteral("No data file is available for the current application version ") + AppVersion() +
                        QStringLiteral(". Please update the application."));
        co_return;
    }

    // A manifest without its own version is refused here (an argument error), like an
    // entry without one.
    if (Util::AssistedMethod::CompareVersion(manifest->version(), selected->version()) > 0)
        NavigationManager::MainWindowViewModel().SetNewVersion(*manifest->version());

    const QString modelPath = ModelDownload::ModelFilePath(selected->data());
    // A file already on disk is trusted as it is: neither downloaded again nor verified.
    if (!QFileInfo(modelPath).isFile())
        co_await DownloadWithRetriesAsync(*selected, modelPath);

    // The disk is asked again, because a download that returns without an exception does not by
    // itself prove that the file is at modelPath.
    if (!QFileInfo(modelPath).isFile()) {
        SetErrorMessage(
            QStringLiteral("The database could not be found. Please connect to the internet and download it."));
        co_return;
    }

    // The path and the key are captured by value, and the key is resolved here, before the work
    // moves to the pool thread.
    auto load = [this, modelPath, key = ResolveRuntimeParam()] { return LoadModel(modelPath, key); };
    const bool loaded = co_await Tasks::RunAsync(std::move(load));
    if (loaded) {
        // Nothing is done for a false result, since LoadModel has set ErrorMessage by then. The
        // post runs later, so the guarded pointer covers a view model destroyed in between.
        UiKit::Dispatcher::UIThread().Post([self = QPointer(this)] {
            if (self)
                self->RequestClose.Raise(QVariant(true));
        });
    }
}

// The parameters are taken by value so that the coroutine frame owns them across its suspensions.
// The loop has no condition: it ends by co_return on success or by the rethrow on the last
// attempt. With three attempts there are at most two waits, after the first and the second
// failure.
QCoro::Task<> MainSplashViewoModel::DownloadWithRetriesAsync(Models::VersionInfo selected, QString modelPath) {
    const QString url = selected.dataurl().value_or(QString());
    const QString md5 = selected.md5().value_or(QString());
    for (int attempt = 1;; ++attempt) {
        Logger::LogInfo(QStringLiteral("Starting download, attempt %1/%2...").arg(attempt).arg(DownloadAttempts));
        std::exception_ptr failure;
        try {
            // The last argument marks a retry: false for attempt 1, true for attempts 2 and 3.
            co_await Downloadlmke(url, modelPath, md5, attempt > 1);
            co_return;
        } catch (...) {
            if (attempt == DownloadAttempts)
                throw;
            // C++ does not allow co_await inside a handler, so the exception is carried out of it
            // and the wait follows below.
            failure = std::current_exception();
        }
        Logger::LogError(QStringLiteral("Download attempt %1 failed; resuming in 5 seconds").arg(attempt), failure);
        co_await WaitAsync(DelayBetweenAttempts);
    }
}

QCoro::Task<> MainSplashViewoModel::WaitAsync(std::chrono::milliseconds delay) {
    if (options_.Wait)
        co_await options_.Wait(delay);
    else
        co_await QCoro::sleepFor(delay);
}

std::optional<Models::VersionInfo> MainSplashViewoModel::SelectVersionInfoForCurrentApp(
    const Models::VersionInfo& manifest) {
    // A manifest without a history counts as one with an empty list: the loop is skipped and the
    // result is none.
    const Models::VersionInfo::History history = manifest.history().value_or(Models::VersionInfo::History{});
    for (const std::optional<Models::HistoryVersionInfo>& entry : history) {
        // An entry written as null, or without a version, is not passed over: the comparison
        // refuses it, so the start-up ends in its error box instead of taking a later entry
        // than the manifest's order intends.
        const std::optional<QString> version = entry ? entry->version() : std::nullopt;
        // Equality is that of CompareVersion, not of the strings, so an entry "1.2" serves
        // application version "1.2.0". The first such entry wins, and later ones are not looked
        // at.
        if (Util::AssistedMethod::CompareVersion(AppVersion(), version) != 0)
            continue;
        // The entry holds a value here: an empty one gave an absent version, on which the
        // comparison threw.
        return manifest.With([&entry](Models::VersionInfo::Fields& fields) {
            fields.version = entry->version();
            fields.data = entry->data();
            fields.dataurl = entry->dataurl();
            fields.md5 = entry->md5();
            fields.clientSha256Windows = entry->clientSha256Windows();
            fields.clientSha256MacOS = entry->clientSha256MacOS();
        });
    }
    Logger::LogInfo(QStringLiteral("No data file was found for the current application version ") + AppVersion() +
                    QStringLiteral("."));
    return std::nullopt;
}

bool MainSplashViewoModel::LoadModel(const QString& path, const QString& key) {
    SetIsLoading(true);
    bool loaded = false;
    try {
        const Models::LoadModelResult result = Service::LMKitService::loadModel(path, key, [this](float fraction) {
            SetModelProgress(fraction);
            return true;
        });
        if (!result.Success) {
            SetErrorMessage(QStringLiteral("Failed to load the model. Please verify the file integrity."));
        } else {
            // Stored before true is returned, so the main window's view model has the score before
            // the window is asked to close.
            NavigationManager::MainWindowViewModel().SetPerformanceScore(result.PerformanceScore);
            loaded = true;
        }
    } catch (...) {
        // Exceptions end here as a message, so IsLoading is cleared below on this path too.
        SetErrorMessage(MessageOf(std::current_exception()));
    }
    SetIsLoading(false);
    return loaded;
}

QString MainSplashViewoModel::ResolveRuntimeParam() { return Service::LMKitService::ConfiguredModelKey(); }

// Not a coroutine itself: it passes ModelDownload's task straight to the caller, who awaits it.
QCoro::Task<void> MainSplashViewoModel::Downloadlmke(QString url, QString savePath, QString expectedMd5,
                                                     bool isRetry) {
    return download_->Downloadlmke(std::move(url), std::move(savePath), std::move(expectedMd5), isRetry);
}

void MainSplashViewoModel::Close() {
    if (RequestClose.HasHandlers())
        RequestClose.Raise(QVariant(true));
}

void MainSplashViewoModel::Exit() { EndProcess(0); }

void MainSplashViewoModel::EndProcess(int exitCode) {
    // A replacement may return, and then the caller simply goes on; the default path below does
    // not return.
    if (options_.ExitProcess) {
        options_.ExitProcess(exitCode);
        return;
    }
    // At once, also in the middle of a download: no static destructors, which would wait
    // for the thread pool's running transfer. The log is written line by line and has
    // nothing left to flush; the standard streams do.
    std::fflush(nullptr);
    std::quick_exit(exitCode);
}

void MainSplashViewoModel::OnErrorMessageChanged(const QString&, const QString& newValue) {
    // Blank is tested first, so clearing the message does not use up the one box. The exchange
    // tests and sets the flag in one step: of two errors set at once on different threads, only
    // one gets past.
    if (Util::IsBlank(newValue) || errorShown_.exchange(true))
        return;
    // The message may have been set on a pool thread by LoadModel, while the box belongs on the UI
    // thread.
    UiKit::Dispatcher::UIThread().Post(
        [self = QPointer(this), newValue] {
            if (self)
                UiKit::FireAndForget(self->ShowErrorAndExitAsync(newValue));
        });
}

QCoro::Task<> MainSplashViewoModel::ShowErrorAndExitAsync(QString message) {
    try {
        co_await UiKit::MessageBox::ShowAsync(message, QStringLiteral("Error"), UiKit::MessageBoxIcon::Error,
                                              UiKit::MessageBoxButton::OK);
    } catch (...) {
        // The box could not be shown or failed while open: the start-up has failed all the same.
    }
    // Stands after the handler, so the process ends whether the box was closed or failed.
    EndProcess(-1);
}

}  // namespace TessalineQuillmere::ViewModels
