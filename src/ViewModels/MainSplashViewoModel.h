#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/VersionInfo.h"
#include "UiKit/Mvvm/DialogContext.h"
#include "UiKit/Mvvm/ObservableObject.h"
#include "UiKit/Mvvm/RelayCommand.h"

namespace TessalineQuillmere::ViewModels {

class ModelDownload;

// What the start-up sequence does not decide by itself: how it waits between download
// attempts and how it ends the process. The defaults are the program's; tests replace them.
struct SplashStartupOptions {
    std::function<QCoro::Task<>(std::chrono::milliseconds)> Wait;  // empty: a real timer
    std::function<void(int exitCode)> ExitProcess;                   // empty: end the process now
};

// The splash window's view model. Made on the UI thread, it starts the start-up at once:
// read the version manifest, pick the model file of this application version, note a newer
// version for the main window, download the file when it is missing (three attempts, five
// seconds apart), load it, and ask the window to close. Every failure ends in one error box;
// closing it ends the process with -1. The coroutine runs on the UI thread's event loop and
// never blocks it: the network and the disk work in ModelDownload and the model load run on
// the thread pool, which writes the progress properties from there.
class MainSplashViewoModel : public UiKit::ObservableObject, public UiKit::DialogContext {
    Q_OBJECT
public:
    static constexpr int DownloadAttempts = 3;
    static constexpr std::chrono::milliseconds DelayBetweenAttempts{5000};

    explicit MainSplashViewoModel(SplashStartupOptions options = {}, QObject* parent = nullptr);
    ~MainSplashViewoModel() override;

    // The download's state, owned by ModelDownload and notified as this object's properties.
    bool IsDownloading() const;
    double DownloaderPercentage() const;
    double DownloaderSpeed() const;
    TQ_COMPUTED_PROPERTY(bool, IsDownloading)
    TQ_COMPUTED_PROPERTY(double, DownloaderPercentage)
    TQ_COMPUTED_PROPERTY(double, DownloaderSpeed)

    TQ_OBSERVABLE_PROPERTY(bool, IsLoading, false)
    // Model load progress, 0 to 1.
    TQ_OBSERVABLE_PROPERTY(double, ModelProgress, 0.0)
    // The start-up error; its first non-blank value opens the error box.
    TQ_OBSERVABLE_PROPERTY_HOOKED(QString, ErrorMessage, OnErrorMessageChanged)

    UiKit::RelayCommand* ExitCommand();

    // The start-up sequence; the constructor has already started it once.
    QCoro::Task<> InitializeAsync();

    // The manifest with the fields of its first history entry for this application version,
    // or none (logged) when no entry is for it.
    static std::optional<Models::VersionInfo> SelectVersionInfoForCurrentApp(const Models::VersionInfo& manifest);

    // Loads the model file synchronously (call it off the UI thread); false after setting
    // ErrorMessage.
    bool LoadModel(const QString& path, const QString& key);

    // The key the model file is sealed with (a setting; never logged).
    static QString ResolveRuntimeParam();

    // Raises RequestClose(true) when somebody listens.
    void Close() override;
    // Ends the process with exit code 0.
    void Exit();

    QCoro::Task<void> Downloadlmke(QString url, QString savePath, QString expectedMd5, bool isRetry);

private:
    void OnErrorMessageChanged(const QString& oldValue, const QString& newValue);
    QCoro::Task<> RunStartupAsync();
    QCoro::Task<> DownloadWithRetriesAsync(Models::VersionInfo selected, QString modelPath);
    QCoro::Task<> ShowErrorAndExitAsync(QString message);
    QCoro::Task<> WaitAsync(std::chrono::milliseconds delay);
    void EndProcess(int exitCode);

    SplashStartupOptions options_;
    ModelDownload* download_;
    UiKit::RelayCommand* exitCommand_ = nullptr;
    std::atomic<bool> errorShown_{false};  // set once, when the first box is posted
};

}  // namespace TessalineQuillmere::ViewModels
