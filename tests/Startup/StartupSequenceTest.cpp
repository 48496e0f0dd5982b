/*
 * The start-up runs here against a local site, and the tests check how each kind of failure ends.
 * A test first serves the manifest and the model, then calls ViewModel(), whose first call creates
 * the view model and sets the start-up going, and then WaitForEnd(). After that it reads the error
 * box, the recorded waits and exits, and the log. Only the choice of a history entry is tested
 * without a site, on manifests built by hand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "support/Await.h"
#include "NavigationManager.h"
#include "StartupSite.h"
#include "UiKit/Controls/MessageBox.h"
#include "ViewModels/MainSplashViewoModel.h"
#include "ViewModels/MainWindowViewModel.h"

using namespace TessalineQuillmere;
using Models::HistoryVersionInfo;
using Models::VersionInfo;
using ViewModels::MainSplashViewoModel;
using namespace std::chrono_literals;

namespace {

const QString NetworkText = "The network connection failed. Please check your connection or try again later.";
const QString IoText =
    "Reading or writing the file failed. The disk may be out of space or the file may be blocked by antivirus software.";
const QString LoadFailedText = "Failed to load the model. Please verify the file integrity.";
const QString MissingVersionText =
    "The version information is missing a version number. Please update the application.";

// The folder is created first because a new StartupSite removes the data folder. ASSERT_TRUE
// returns from this helper only, so after a failed open the calling test still goes on, with the
// failure recorded.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// googletest builds a new fixture for each test, so every test starts with an empty data folder,
// no recorded requests and no view model yet.
class StartupSequenceTest : public ::testing::Test {
protected:
    tq::test::StartupSite site_;
};

}  // namespace

TEST(SelectVersionInfo, TakesTheFirstEntryThatCountsAsThisVersion) {
    auto entry = [](std::optional<QString> version, QString data) {
        return std::optional(HistoryVersionInfo({version, data, "https://h/" + data, "", "w", "m"}));
    };
    // The order of the history matters: "1.1" is passed over, "1.0.0" matches, and the null entry
    // and "1" behind it are never reached. A null entry ahead of the match would throw, as the end
    // of this test shows.
    const VersionInfo manifest({"2.0", "desc", "top.lmke", "https://h/top", "https://h/", "topmd5",
                                VersionInfo::History{entry("1.1", "new"), entry("1.0.0", "first"), std::nullopt,
                                                     entry("1", "second")},
                                "tw", "tm"});
    const std::optional<VersionInfo> selected = MainSplashViewoModel::SelectVersionInfoForCurrentApp(manifest);
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, VersionInfo({"1.0.0", "desc", "first", "https://h/first", "https://h/", "",
                                      manifest.history(), "w", "m"}));

    // Missing parts count as zero and extra zero parts are ignored, so all three spellings equal
    // 1.0.
    for (const char* version : {"1", "1.0", "1.0.0.0"}) {
        const VersionInfo only({"1.0", {}, {}, {}, {}, {}, VersionInfo::History{entry(version, "x")}, {}, {}});
        EXPECT_TRUE(MainSplashViewoModel::SelectVersionInfoForCurrentApp(only)) << version;
    }
    // Without a match the result is empty and nothing is thrown, both for a manifest with no
    // history and for one that holds only 0.9 and 1.0.1.
    for (const VersionInfo& none : {VersionInfo(), VersionInfo({"1.0", {}, {}, {}, {}, {}, VersionInfo::History{
                                                                   entry("0.9", "old"), entry("1.0.1", "newer")},
                                                               {}, {}})})
        EXPECT_FALSE(MainSplashViewoModel::SelectVersionInfoForCurrentApp(none));

    // An entry without a version before the match is refused, not passed over.
    for (const std::optional<HistoryVersionInfo>& unversioned : {std::optional<HistoryVersionInfo>(),
                                                                 entry(std::nullopt, "none")}) {
        const VersionInfo manifest({"1.0", {}, {}, {}, {}, {}, VersionInfo::History{unversioned, entry("1.0", "x")},
                                    {}, {}});
        EXPECT_THROW(MainSplashViewoModel::SelectVersionInfoForCurrentApp(manifest), std::invalid_argument);
    }
}

TEST_F(StartupSequenceTest, ManifestProblemsEndInTheirErrorBoxAndExitWithMinusOne) {
    // Three rows share one text, because a missing version ends the same way whether it is absent
    // from the manifest, absent from an earlier entry, or the whole entry is null.
    const struct {
        const char* name;
        int status;
        std::string manifest;
        QString text;
    } cases[] = {
        {"no manifest", 404, "", "Unable to retrieve version information. Please check your network connection."},
        {"no entry for 1.0", 200, R"({"version": "2.0", "history": [{"version": "2.0", "data": "m"}]})",
         "No data file is available for the current application version 1.0. Please update the application."},
        {"no file name", 200, R"({"version": "1.0", "history": [{"version": "1.0", "dataurl": "https://x/m"}]})",
         "The version information names no data file. Please update the application."},
        {"no manifest version", 200, R"({"history": [{"version": "1.0", "data": "model.lmke"}]})", MissingVersionText},
        {"an entry without a version first", 200,
         R"({"version": "1.0", "history": [{"data": "other.lmke"}, {"version": "1.0", "data": "model.lmke"}]})",
         MissingVersionText},
        {"a null entry first", 200, R"({"version": "1.0", "history": [null, {"version": "1.0", "data": "model.lmke"}]})",
         MissingVersionText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own site, since a site makes its view model once and a view model
        // opens a box only for its first error.
        tq::test::StartupSite site;
        // A model already on disk changes nothing: the manifest is needed at every start.
        WriteFile(site.ModelPath(), "not read");
        site.ServeManifest(c.manifest, c.status);
        MainSplashViewoModel& vm = site.ViewModel();
        ASSERT_TRUE(site.WaitForEnd());
        EXPECT_EQ(site.ErrorBoxText(), c.text);
        EXPECT_EQ(vm.ErrorMessage(), c.text);
        EXPECT_EQ(site.CloseRequests, 0);
        EXPECT_FALSE(vm.IsLoading());
        // Showing the box does not end the process; the exit code is recorded only after the box
        // has been closed.
        EXPECT_TRUE(site.Exits.empty());
        site.CloseErrorBox();
        // The exit follows the click through the event loop, so it has to be waited for.
        ASSERT_TRUE(tq::test::WaitUntil([&] { return !site.Exits.empty(); }));
        EXPECT_EQ(site.Exits, std::vector<int>{-1});
    }
    // The fixture's own site was built before the loop, so its log position lies ahead of all the
    // cases and this reads what they wrote.
    EXPECT_TRUE(site_.LogSinceStart().contains("[INFO] No data file was found for the current application version 1.0."));
}

TEST_F(StartupSequenceTest, AFileOnDiskIsLoadedWithoutADownloadOrACheck) {
    // These bytes are no model, so the load error below shows that the file on disk was really
    // tried.
    WriteFile(site_.ModelPath(), QByteArray(4096, 'x'));
    site_.ServeManifestFor("1.0", "00000000000000000000000000000000");
    MainSplashViewoModel& vm = site_.ViewModel();
    ASSERT_TRUE(site_.WaitForEnd());
    EXPECT_EQ(site_.ErrorBoxText(), LoadFailedText);
    EXPECT_FALSE(vm.IsLoading());
    EXPECT_FALSE(vm.IsDownloading());
    // The server is shared by all tests, but the site's constructor cleared its request list, so
    // these requests belong to this start-up.
    for (const auto& request : tq::test::StartupSite::Server().Requests())
        EXPECT_NE(request.path, "/model.lmke");
    EXPECT_FALSE(site_.LogSinceStart().contains("MD5"));
    EXPECT_TRUE(QFile::exists(site_.ModelPath()));
}

TEST_F(StartupSequenceTest, ThreeAttemptsFiveSecondsApartShowTheLastFailure) {
    tq::test::Route missing;
    missing.status = 404;
    site_.ServeModel(missing);
    // The third attempt gets a file, but not the one the manifest describes.
    site_.OnWait = [this](std::size_t wait) {
        // Waits are numbered from 1, so wait 2 falls between the second and third attempts: the
        // first two get the 404 and the third gets this body.
        if (wait == 2) {
            tq::test::Route wrong;
            wrong.body = "a model that does not match its digest";
            site_.ServeModel(wrong);
        }
    };
    site_.ServeManifestFor("3.0", "0123456789abcdef0123456789abcdef");
    MainSplashViewoModel& vm = site_.ViewModel();
    ASSERT_TRUE(site_.WaitForEnd());

    // The text belongs to the digest mismatch of the third attempt, not to the 404 answers before
    // it.
    EXPECT_EQ(site_.ErrorBoxText(), IoText);
    // Three attempts have two gaps between them. The waits are recorded without being carried out,
    // so the test does not take ten seconds.
    EXPECT_EQ(site_.Waits, (std::vector<std::chrono::milliseconds>{5000ms, 5000ms}));
    // Marked before the download began, and kept although the start-up failed.
    EXPECT_EQ(NavigationManager::MainWindowViewModel().NewVersion(), "3.0");
    EXPECT_FALSE(vm.IsDownloading());
    const QString log = site_.LogSinceStart();
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(log.contains(QStringLiteral("[INFO] Starting download, attempt %1/3...").arg(attempt)));
    EXPECT_EQ(log.count("[ERROR] [Download attempt 1 failed; resuming in 5 seconds] "), 1);
    EXPECT_EQ(log.count("[ERROR] [Download attempt 2 failed; resuming in 5 seconds] "), 1);
    // This message announces a resume, and after the last attempt there is none.
    EXPECT_FALSE(log.contains("Download attempt 3 failed"));
    EXPECT_TRUE(log.contains("Resume mode: keeping the temporary file"));
}

TEST_F(StartupSequenceTest, AnEmptyDownloadAddressIsShownAsItsArgumentError) {
    site_.ServeManifest(R"({"version": "1.0", "history": [{"version": "1.0", "data": "model.lmke", "dataurl": ""}]})");
    site_.ViewModel();
    ASSERT_TRUE(site_.WaitForEnd());
    EXPECT_EQ(site_.ErrorBoxText(), "The download URL must not be empty");
    // Two waits mean that all three attempts were made: an argument error is retried like a failed
    // download.
    EXPECT_EQ(site_.Waits.size(), 2u);
}

TEST_F(StartupSequenceTest, OnlyTheFirstNonBlankErrorOpensABox) {
    site_.ServeManifest("", 404);
    MainSplashViewoModel& vm = site_.ViewModel();
    // A box for this text would end the wait below at once, and the text check would then fail.
    vm.SetErrorMessage(" \t ");  // blank: no box
    ASSERT_TRUE(site_.WaitForEnd());
    const QString first = "Unable to retrieve version information. Please check your network connection.";
    EXPECT_EQ(site_.ErrorBoxText(), first);

    QDialog* box = site_.ErrorBox();
    // The first call repeats the text already on show and the second brings a new one; neither may
    // open another box, though the property still takes the new text.
    vm.SetErrorMessage(first);
    vm.SetErrorMessage("A later failure");
    // Runs the event loop so that a second box, if one had been queued, would be open before the
    // count.
    QTest::qWait(50);
    EXPECT_EQ(vm.ErrorMessage(), "A later failure");
    int boxes = 0;
    // Uses the same signs as ErrorBox(), a visible top-level window that holds a message card, so
    // closed boxes are not counted.
    for (QWidget* window : QApplication::topLevelWidgets())
        boxes += window->isVisible() && window->findChild<UiKit::MessageBoxCard*>() ? 1 : 0;
    EXPECT_EQ(boxes, 1);
    // The same pointer shows that the first box stayed open and was not replaced by a new one.
    EXPECT_EQ(site_.ErrorBox(), box);
}
