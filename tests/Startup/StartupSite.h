#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "HttpsTestServer.h"
#include "ViewModels/MainSplashViewoModel.h"

class QDialog;

namespace tq::test {

// The loopback web site and the private data folder that the start-up runs against, with a
// splash view model whose waits and process exits are recorded instead of carried out.
class StartupSite {
public:
    StartupSite();
    ~StartupSite();

    static HttpsTestServer& Server();

    // "/version.json" with this body (or only a status).
    void ServeManifest(const std::string& json, int status = 200);
    // A manifest of version `latest` with one history entry for "1.0": "model.lmke" at
    // "/model.lmke" on this site, with `md5`.
    void ServeManifestFor(const QString& latest, const QString& md5);
    void ServeModel(Route route);
    // The tiny test model, sealed with the key the settings name; returns its MD5.
    QString ServeTinyModel();

    QString ModelPath() const;
    QString LogSinceStart() const;

    // Made on first call, with this fixture's recording options.
    TessalineQuillmere::ViewModels::MainSplashViewoModel& ViewModel();
    TessalineQuillmere::ViewModels::SplashStartupOptions Options();

    // The open error box, or null.
    static QDialog* ErrorBox();
    static QString ErrorBoxText();
    static void CloseErrorBox();
    // Closes an open error box and lets its task end. The box's task belongs to the view
    // model, and a box that opened over a window goes with that window: call this before
    // either of them goes.
    void EndStartup();
    // Runs the loop until the start-up has posted its box or its close request.
    bool WaitForEnd(int timeoutMs = 20000);

    std::vector<int> Exits;
    std::vector<std::chrono::milliseconds> Waits;
    // Called at each wait between download attempts, before it returns.
    std::function<void(std::size_t waitNumber)> OnWait;
    int CloseRequests = 0;

private:
    std::unique_ptr<TessalineQuillmere::ViewModels::MainSplashViewoModel> viewModel_;
    qint64 logStart_ = 0;
};

}  // namespace tq::test
