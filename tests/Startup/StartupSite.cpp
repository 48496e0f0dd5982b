/*
 * The server is made once and shared by the whole test process, and the program learns its address
 * and certificate file from environment variables. Everything else belongs to one site object: the
 * view model, the log position and the recorded waits, exits and close requests. Routes have to be
 * served before ViewModel() is first called, because creating the view model starts the start-up.
 * On the way out, an open box is closed before the view model is destroyed.
 */
#include "StartupSite.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>

#include "../ModelKit/TinyModelFiles.h"
#include "support/Await.h"
#include "Service/Logger.h"
#include "UiKit/Controls/MessageBox.h"
#include "ViewModels/ModelDownload.h"
#include "support/TestSupport.h"

namespace tq::test {

using TessalineQuillmere::UiKit::MessageBoxCard;
using TessalineQuillmere::ViewModels::MainSplashViewoModel;
using TessalineQuillmere::ViewModels::ModelDownload;
using TessalineQuillmere::ViewModels::SplashStartupOptions;

// The server is never deleted, so it outlives every fixture. The variables are set on the first
// call, which the constructor makes before any view model exists.
HttpsTestServer& StartupSite::Server() {
    static HttpsTestServer* server = [] {
        auto* made = new HttpsTestServer(MakeTempDir("site").toStdString());
        qputenv("TQ_SITE_URL", QByteArray::fromStdString(made->BaseUrl()));
        qputenv("TQ_SITE_CA_FILE", QByteArray::fromStdString(made->CaFile()));
        Route notices;
        notices.body = "[]";
        made->Serve("/notices.json", notices);
        return made;
    }();
    return *server;
}

StartupSite::StartupSite() {
    Server().ClearRequests();
    // A model left by an earlier test would be loaded from disk, and the download under test would
    // never happen.
    QDir(ModelDownload::DataFolder()).removeRecursively();
    QSettings(QStringLiteral("TessalineQuillmere"), QStringLiteral("TessalineQuillmere"))
        .setValue(QStringLiteral("Model/Key"), TinyModelKey());
    // LogSinceStart() begins reading at this size, which keeps the lines of earlier tests out of
    // the result.
    logStart_ = QFile(TessalineQuillmere::Service::Logger::FilePath()).size();
}

StartupSite::~StartupSite() {
    EndStartup();
    viewModel_.reset();
}

void StartupSite::EndStartup() {
    if (viewModel_ && ErrorBox()) {
        // A test may have recorded an exit already, for example through the Exit Now button. With
        // one on record, the wait below ends at two and not at once.
        const std::size_t exits = Exits.size();
        CloseErrorBox();
        WaitUntil([&] { return Exits.size() > exits; });
    }
}

void StartupSite::ServeManifest(const std::string& json, int status) {
    Route route;
    route.status = status;
    route.body = json;
    Server().Serve("/version.json", route);
}

void StartupSite::ServeManifestFor(const QString& latest, const QString& md5) {
    // The arg() call with several strings fills all places in one pass, so a percent sign inside
    // the address is not taken for a placeholder.
    const QString json = QStringLiteral(R"({"version": "%1", "desc": "test", "history": [
        {"version": "1.0", "data": "model.lmke", "dataurl": "%2", "md5": "%3"}]})")
                             .arg(latest, QString::fromStdString(Server().Url("/model.lmke")), md5);
    ServeManifest(json.toStdString());
}

void StartupSite::ServeModel(Route route) {
    route.contentType = "application/octet-stream";
    Server().Serve("/model.lmke", std::move(route));
}

QString StartupSite::ServeTinyModel() {
    Route route;
    route.file = TinyPackedModelPath().toStdString();
    ServeModel(route);
    QFile file(TinyPackedModelPath());
    file.open(QIODevice::ReadOnly);
    // The digest covers the packed file exactly as it is served, since those are the bytes a
    // download is checked against.
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
}

// The name has to stay the same as the "data" value in ServeManifestFor().
QString StartupSite::ModelPath() const { return QDir(ModelDownload::DataFolder()).filePath("model.lmke"); }

QString StartupSite::LogSinceStart() const {
    QFile log(TessalineQuillmere::Service::Logger::FilePath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    log.seek(logStart_);
    return QString::fromUtf8(log.readAll());
}

SplashStartupOptions StartupSite::Options() {
    SplashStartupOptions options;
    // The coroutine never suspends, so a delay of 5000 ms costs no time. The delay is stored
    // before OnWait runs, which makes the first wait number 1.
    options.Wait = [this](std::chrono::milliseconds delay) -> QCoro::Task<> {
        Waits.push_back(delay);
        if (OnWait)
            OnWait(Waits.size());
        co_return;
    };
    // Both callbacks hold a pointer to this site, so the view model must not outlive it.
    options.ExitProcess = [this](int code) { Exits.push_back(code); };
    return options;
}

MainSplashViewoModel& StartupSite::ViewModel() {
    if (!viewModel_) {
        viewModel_ = std::make_unique<MainSplashViewoModel>(Options());
        viewModel_->RequestClose.Add([this](const QVariant& argument) {
            EXPECT_EQ(argument, QVariant(true));
            ++CloseRequests;
        });
    }
    return *viewModel_;
}

QDialog* StartupSite::ErrorBox() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->findChild<MessageBoxCard*>())
            return dialog;
    }
    return nullptr;
}

// Reading the text also checks the title and icon, so each test that calls this verifies them too.
// Without an open box the result is an empty string.
QString StartupSite::ErrorBoxText() {
    QDialog* box = ErrorBox();
    if (!box)
        return {};
    auto* card = box->findChild<MessageBoxCard*>();
    EXPECT_EQ(card->Title(), QStringLiteral("Error"));
    EXPECT_EQ(card->Icon(), TessalineQuillmere::UiKit::MessageBoxIcon::Error);
    return card->Text();
}

void StartupSite::CloseErrorBox() {
    if (QDialog* box = ErrorBox())
        box->findChild<MessageBoxCard*>()->OkButton()->click();
}

bool StartupSite::WaitForEnd(int timeoutMs) {
    // A start-up ends either in an error box or in a close request. The result is false when
    // neither comes in time.
    return WaitUntil([this] { return ErrorBox() != nullptr || CloseRequests > 0; }, timeoutMs);
}

}  // namespace tq::test
