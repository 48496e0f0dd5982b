#include <gtest/gtest.h>

#include <set>

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "support/Await.h"
#include "NavigationManager.h"
#include "StartupSite.h"
#include "UiKit/Controls/LottiePlayer.h"
#include "UiKit/DesktopLifetime.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/ThemeVariant.h"
#include "ViewModels/MainSplashViewoModel.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/MainSplashWindow.h"
#include "Views/MainWindow.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using tq::test::WaitUntil;
using Views::MainSplashWindow;

namespace {

// Saves the picture beside the build's other screenshots and tells whether it shows
// anything (a blank or one-colour grab does not).
bool SaveAndCheckShot(QWidget* widget, const QString& name) {
    const QImage shot = widget->grab().toImage();
    const QString folder = QDir(tq::test::BinaryDir()).filePath("screenshots");
    QDir().mkpath(folder);
    shot.save(QDir(folder).filePath(name + ".png"));
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    return colours.size() > 8;
}

// The parts that each phase shows, in one line for a readable failure.
QString Shown(const MainSplashWindow& w) {
    const std::pair<const char*, QWidget*> parts[] = {
        {"downloadAnimation", w.DownloadingAnimation()}, {"loadAnimation", w.LoadingAnimation()},
        {"defaultAnimation", w.DefaultAnimation()},      {"loadingText", w.LoadingText()},
        {"firstRunText", w.FirstRunText()},              {"patienceText", w.PatienceText()},
        {"downloadBar", w.DownloadBar()},                {"loadBar", w.LoadBar()},
        {"speed", w.SpeedText()},                        {"exit", w.ExitButton()}};
    QStringList shown;
    for (const auto& [name, part] : parts)
        if (part->isVisible())
            shown << name;
    return shown.join(' ');
}

// The site and the window, taken down in the order their error box needs.
class SplashWindowTest : public ::testing::Test {
protected:
    SplashWindowTest() { UiKit::InstallApplicationTheme(*qApp); }
    ~SplashWindowTest() override { site_.EndStartup(); }

    // Binds the window to the site's view model, which starts the start-up.
    void Start() {
        window_.SetDataContext(&site_.ViewModel());
        UiKit::DesktopLifetime::SetMainWindow(&window_);
        window_.show();
    }

    tq::test::StartupSite site_;
    MainSplashWindow window_;
};

}  // namespace

TEST_F(SplashWindowTest, LayoutAndExitNow) {
    site_.ServeManifest("", 404);
    Start();
    EXPECT_EQ(window_.windowTitle(), "Starting");
    EXPECT_EQ(window_.minimumSize(), QSize(400, 350));
    EXPECT_EQ(window_.maximumSize(), QSize(400, 350));
    EXPECT_EQ(Shown(window_), "defaultAnimation exit");
    EXPECT_EQ(window_.ExitButton()->text(), "Exit Now");
    EXPECT_EQ(window_.LoadingText()->text(), "Loading database...");
    EXPECT_EQ(window_.FirstRunText()->text(), "First run requires an internet connection to download the database...");
    EXPECT_EQ(window_.PatienceText()->text(), "The file is large, so the download may take a while. Please be patient "
                                             "and keep this window open.");
    for (auto* animation : {window_.DownloadingAnimation(), window_.LoadingAnimation(), window_.DefaultAnimation()}) {
        EXPECT_TRUE(animation->IsLoaded()) << animation->Source().toStdString();
        EXPECT_EQ(animation->RepeatCount(), -1);
    }
    EXPECT_TRUE(window_.DefaultAnimation()->IsPlaying());

    QTest::mouseClick(window_.ExitButton(), Qt::LeftButton);
    EXPECT_EQ(site_.Exits, std::vector<int>{0});
    ASSERT_TRUE(site_.WaitForEnd());  // the failed start-up still ends in its box
    site_.CloseErrorBox();
    ASSERT_TRUE(WaitUntil([&] { return site_.Exits.size() == 2; }));
    EXPECT_EQ(site_.Exits, (std::vector<int>{0, -1}));
}

TEST_F(SplashWindowTest, ShowsTheDownloadWhileItRuns) {
    // Slow enough to watch, and a file that downloads and verifies but is no model.
    tq::test::Route slow;
    slow.body = std::string(8 * 1024, 'm');
    slow.fault = tq::test::Route::Fault::Trickle;
    slow.trickleInterval = std::chrono::milliseconds(1);
    site_.ServeModel(slow);
    site_.ServeManifestFor(
        "1.0", QCryptographicHash::hash(QByteArray::fromStdString(slow.body), QCryptographicHash::Md5).toHex());
    Start();

    ASSERT_TRUE(WaitUntil([&] { return window_.DownloadBar()->isVisible(); }, 30000));
    EXPECT_EQ(Shown(window_), "downloadAnimation firstRunText patienceText downloadBar speed exit");
    QTest::qWait(300);
    EXPECT_TRUE(SaveAndCheckShot(&window_, "splash-downloading"));
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Dark);
    EXPECT_TRUE(SaveAndCheckShot(&window_, "splash-downloading-dark"));
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);

    ASSERT_TRUE(site_.WaitForEnd());
    EXPECT_EQ(site_.ErrorBoxText(), "Failed to load the model. Please verify the file integrity.");
    EXPECT_EQ(window_.DownloadBar()->value(), window_.DownloadBar()->maximum());  // the last reported 100 %
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d\\d$").match(window_.SpeedValue()->text()).hasMatch())
        << window_.SpeedValue()->text().toStdString();
    // The box is posted from the loading thread and may open before the window has applied
    // the end of loading, which reaches it queued: what matters is the look it settles on.
    EXPECT_TRUE(WaitUntil([&] { return Shown(window_) == "defaultAnimation exit"; }, 5000))
        << Shown(window_).toStdString();
}

TEST_F(SplashWindowTest, LoadsTheModelAndHandsOverToTheMainWindow) {
    site_.ServeManifestFor("1.2", site_.ServeTinyModel());
    QSignalSpy handedOver(&window_, &UiKit::SplashWindow::HandedOver);
    Start();

    ASSERT_TRUE(WaitUntil([&] { return window_.LoadBar()->isVisible(); }, 20000));
    EXPECT_EQ(Shown(window_), "loadAnimation loadingText loadBar exit");
    EXPECT_TRUE(SaveAndCheckShot(&window_, "splash-loading"));

    ASSERT_TRUE(WaitUntil([&] { return handedOver.count() == 1; }, 60000)) << site_.ErrorBoxText().toStdString();
    auto* main = qobject_cast<Views::MainWindow*>(handedOver[0][0].value<QWidget*>());
    ASSERT_TRUE(main);
    // The view model's request, then the window's Close, which it raises to this test's handler
    // alone: the window has stopped listening by then.
    EXPECT_EQ(site_.CloseRequests, 2);
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(window_.isVisible());
    EXPECT_EQ(UiKit::DesktopLifetime::MainWindow(), main);
    EXPECT_EQ(main->DataContext(), &NavigationManager::MainWindowViewModel());
    EXPECT_EQ(NavigationManager::MainWindowViewModel().NewVersion(), "1.2");
    EXPECT_EQ(site_.ViewModel().ModelProgress(), 1.0);
    EXPECT_EQ(window_.LoadBar()->value(), window_.LoadBar()->maximum());
    EXPECT_FALSE(site_.ViewModel().IsLoading());
    EXPECT_TRUE(site_.Exits.empty());
    EXPECT_TRUE(site_.LogSinceStart().contains("Post-download MD5 verification passed"));
    QTest::qWait(200);
    EXPECT_TRUE(SaveAndCheckShot(main, "main-window-after-start"));
    delete main;
}
