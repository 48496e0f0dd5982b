/*
 * Exercises the model download end to end: real HTTPS requests go to a local test server, and
 * results are judged by the target file, the exception text, the change signal and the lines added
 * to the log. The fixture serves a body with a known MD5 and remembers where the log ended before
 * the test began. Tests then swap the served route to provoke an error or a stall, run a download
 * to completion, and read the log from that remembered offset. The log file is shared between
 * tests, so log checks hold only relative to the offset. The last test needs neither server nor
 * fixture and checks only how file names become paths.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include "support/Await.h"
#include "CancelWhen.h"
#include "Downloader/DownloadService.h"
#include "Downloader/Errors.h"
#include "HttpsTestServer.h"
#include "Service/Logger.h"
#include "ViewModels/ModelDownload.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using Downloader::ArgumentException;
using tq::test::Route;
using ViewModels::ModelDownload;

namespace {

// Both texts are compared in full with the exception's message, so rewording either one must
// happen together with the text the download throws.
const char* const NetworkText = "The network connection failed. Please check your connection or try again later.";
const char* const IoText =
    "Reading or writing the file failed. The disk may be out of space or the file may be blocked by antivirus software.";

// Member order matters: folder_ is declared first because the initialisers of server_ and target_
// both read it.
class ModelDownloadTest : public ::testing::Test {
protected:
    ModelDownloadTest()
        : folder_(tq::test::MakeTempDir("model")), server_(folder_.toStdString()), target_(folder_ + "/data/m.lmke") {
        // The variable is process-wide, which is why the destructor unsets it; otherwise it would
        // still name this fixture's CA file in later tests.
        qputenv("TQ_SITE_CA_FILE", QByteArray::fromStdString(server_.CaFile()));
        // The fixed seed yields the same body, and so the same digest, on every run. The cast
        // keeps the low 8 bits of each number, so the body holds arbitrary bytes, zeros included.
        std::mt19937 random(11);
        body_.resize(1024 * 1024 + 3);
        for (char& c : body_)
            c = static_cast<char>(random());
        md5_ = QCryptographicHash::hash(QByteArray::fromStdString(body_), QCryptographicHash::Md5).toHex();
        Route route;
        route.body = body_;
        server_.Serve("/m.lmke", route);
        // Must be taken before the test body logs anything. A log file that doesn't exist yet
        // gives size 0, so reading then starts at its beginning.
        logStart_ = QFile(Service::Logger::FilePath()).size();
    }
    ~ModelDownloadTest() override { qunsetenv("TQ_SITE_CA_FILE"); }

    QString Url() const { return QString::fromStdString(server_.Url("/m.lmke")); }

    // Runs one call; the exception's message, or empty on success.
    std::string Run(const QString& md5, bool retry = false, QString url = {}) {
        // Only the message survives here; a test that needs the exception's type or its inner
        // error awaits the download directly. A null url selects the served file, while an empty
        // but non-null one is passed on unchanged.
        try {
            tq::test::Await(download_.Downloadlmke(url.isNull() ? Url() : url, target_, md5, retry));
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    QString LogSinceStart() const {
        QFile log(Service::Logger::FilePath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        // Skips what earlier tests wrote, so counts and absence checks concern this test alone.
        // Moving logStart_ forward narrows the view further within one test.
        log.seek(logStart_);
        return QString::fromUtf8(log.readAll());
    }

    std::string Target() const {
        QFile file(target_);
        // A missing target reads as an empty string, which can't equal the non-empty body.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QString folder_;
    tq::test::HttpsTestServer server_;
    QString target_;
    std::string body_;
    QString md5_;
    qint64 logStart_ = 0;
    ModelDownload download_;
};

}  // namespace

TEST_F(ModelDownloadTest, DownloadsVerifiesAndCleansUp) {
    QSignalSpy downloading(&download_, &ModelDownload::IsDownloadingChanged);
    // The first two digests differ from the lower-case hex only in case or surrounding blanks and
    // must still match. The null and blank ones mean that no digest was provided, so verification
    // is skipped; hence the two "passed" and two "skipping" lines below.
    for (const QString& md5 : {md5_.toUpper(), "  " + md5_ + "\t", QString(), QStringLiteral("   ")}) {
        SCOPED_TRACE(md5.toStdString());
        EXPECT_EQ(Run(md5), "");
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a megabyte
        // each.
        EXPECT_TRUE(Target() == body_);
        EXPECT_FALSE(QFile::exists(target_ + ".download"));
        EXPECT_FALSE(download_.IsDownloading());
    }
    EXPECT_EQ(downloading.count(), 8);  // on and off per call
    EXPECT_DOUBLE_EQ(download_.DownloaderPercentage(), 100.0);
    EXPECT_GT(download_.DownloaderSpeed(), 0.0);
    const QString log = LogSinceStart();
    EXPECT_EQ(log.count("Post-download MD5 verification passed"), 2);
    EXPECT_EQ(log.count("version.json does not provide an MD5; skipping the post-download MD5 verification."), 2);
    // Four calls but three deletions: the first finds no target, and each later one removes the
    // file its predecessor left.
    EXPECT_EQ(log.count("First download - clean up leftover target file: deleted " + target_), 3);
    // The body is 1,048,579 bytes, and 1,048,579 / 1,048,576 rounds to 1.00.
    EXPECT_TRUE(log.contains("File verification passed, download complete: 1.00 MB, path: " + target_));
    EXPECT_FALSE(log.contains("Download succeeded"));  // the transfer leaves no partial file to delete
}

TEST_F(ModelDownloadTest, ADigestMismatchDeletesTheTargetAndKeepsTheLastProgress) {
    const std::string message = Run(QStringLiteral("00000000000000000000000000000000"));
    EXPECT_EQ(message, IoText);
    EXPECT_FALSE(QFile::exists(target_));
    EXPECT_FALSE(download_.IsDownloading());
    // The transfer itself finished before the digest was checked, so progress stays at 100
    // although the target has been deleted.
    EXPECT_DOUBLE_EQ(download_.DownloaderPercentage(), 100.0);
    const QString log = LogSinceStart();
    EXPECT_TRUE(log.contains("Post-download MD5 verification failed"));
    EXPECT_TRUE(log.contains("[An I/O error occurred during the download: " + target_ + "]"));
    EXPECT_TRUE(log.contains("MD5 verification failed: the downloaded file is invalid and will be downloaded again."));
    EXPECT_TRUE(log.contains("Download is incomplete; keeping the temporary file so it can be resumed: " + target_ +
                             ".download"));
}

TEST_F(ModelDownloadTest, AConvertedErrorIsLoggedByTheTypesThrown) {
    // The start-up logs a failed attempt's error: it names the error and the one it carries.
    try {
        tq::test::Await(download_.Downloadlmke(Url(), target_, QStringLiteral("00000000000000000000000000000000"), false));
        FAIL() << "the digest matched";
    } catch (const std::exception& e) {
        // The exception object itself goes to the logger, since the expected entry is built from
        // its type, its message and the IOException nested inside it. The message alone would lose
        // two of these.
        Service::Logger::LogError(QStringLiteral("Download attempt 1 failed; resuming in 5 seconds"), e);
    }
    EXPECT_TRUE(LogSinceStart().contains(QStringLiteral("[Download attempt 1 failed; resuming in 5 seconds] runtime_error: ") +
                                         IoText + "\n    StackTrace: \n    InnerException: IOException: MD5 verification "
                                                  "failed"));
}

TEST_F(ModelDownloadTest, BadArgumentsFailBeforeAnythingHappens) {
    QSignalSpy downloading(&download_, &ModelDownload::IsDownloadingChanged);
    // Blank strings count as empty, and the scheme must be https. Each case names the parameter to
    // be blamed, so a valid value in the other column keeps the cause unambiguous.
    const struct {
        QString url, path;
        const char* message;
        const char* parameter;
    } cases[] = {
        {QString(), target_, "The download URL must not be empty", "url"},
        {QStringLiteral("  "), target_, "The download URL must not be empty", "url"},
        {Url(), QStringLiteral(" "), "The save path must not be empty", "savePath"},
        {Url().replace("https://", "http://"), target_, "The download URL must be an https:// address", "url"},
        {QStringLiteral("file:///etc/passwd"), target_, "The download URL must be an https:// address", "url"},
    };
    for (const auto& c : cases) {
        try {
            tq::test::Await(download_.Downloadlmke(c.url, c.path, md5_, false));
            ADD_FAILURE() << "no error for " << c.url.toStdString();
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.ParamName(), c.parameter);
        }
    }
    // Rejection comes before the downloading flag changes and before anything is logged.
    EXPECT_EQ(downloading.count(), 0);
    EXPECT_TRUE(LogSinceStart().isEmpty());
}

TEST_F(ModelDownloadTest, FailuresBecomeTheirUserTexts) {
    Route missing;
    missing.status = 404;
    server_.Serve("/m.lmke", missing);
    EXPECT_EQ(Run(md5_), NetworkText);
    EXPECT_TRUE(LogSinceStart().contains(
        "[Download failed: the network is unreachable or the remote server returned an error]"));

    Route route;
    route.body = body_;
    server_.Serve("/m.lmke", route);
    // A 300-character folder name exceeds the 255-byte limit per name usual on Linux file systems.
    // The good route is served again first, so the path is the only thing that can fail.
    const QString tooLong = folder_ + "/" + QString(300, u'x') + "/m.lmke";
    try {
        tq::test::Await(download_.Downloadlmke(Url(), tooLong, md5_, false));
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The save path is too long. Please install the application in a shorter directory.");
    }
    EXPECT_FALSE(download_.IsDownloading());
}

TEST_F(ModelDownloadTest, AFirstCallResumesAPartialFileAndReplacesALeftoverTarget) {
    // An earlier run stopped half-way.
    Route stalled;
    stalled.body = body_;
    stalled.etag = "\"1\"";
    stalled.fault = Route::Fault::StallAfter;
    // An even split of the body over 8 chunks gives about 131,072 bytes each, so a stall after
    // 60,000 leaves every chunk unfinished.
    stalled.dropAfter = 60'000;
    server_.Serve("/m.lmke", stalled);
    {
        Downloader::DownloadConfiguration configuration;
        configuration.ParallelDownload = true;
        configuration.ChunkCount = 8;
        configuration.RequestConfiguration.ExtraCaFile = QString::fromStdString(server_.CaFile());
        Downloader::DownloadService service(configuration);
        Tasks::CancellationTokenSource source;
        // Cancels once 8 * 60,000 = 480,000 body bytes are out, the point at which all chunks have
        // stalled. Cancelling earlier would leave less in the partial file and upset the byte
        // count checked after the resume.
        const auto cancel = tq::test::CancelWhen([this] { return server_.BodyBytesSent() >= 8 * 60'000; }, source);
        tq::test::Await(service.DownloadFileTaskAsync(Url(), target_, source.Token()));
    }
    ASSERT_TRUE(QFile::exists(target_ + ".download"));
    QFile leftover(target_);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("an old model");
    leftover.close();

    Route route;
    route.body = body_;
    // The same ETag as on the stalled route presents the file as unchanged, so the bytes already
    // held can be continued.
    route.etag = "\"1\"";
    server_.Serve("/m.lmke", route);
    // The counter also includes the stalled run, so only the difference measures the resume:
    // 1,048,579 - 480,000 + 1 = 568,580 bytes.
    const std::uint64_t sentBefore = server_.BodyBytesSent();
    EXPECT_EQ(Run(md5_), "");
    EXPECT_TRUE(Target() == body_);
    EXPECT_EQ(server_.BodyBytesSent() - sentBefore, body_.size() - 8 * 60'000 + 1);  // and the probe's byte
    const QString log = LogSinceStart();
    EXPECT_TRUE(log.contains("Found an unfinished download file; attempting to resume automatically: " + target_ +
                             ".download"));
    EXPECT_TRUE(log.contains("First download - clean up leftover target file: deleted " + target_));

    // Moves past the first call's entries; its "First download" line would otherwise break the
    // absence check below.
    logStart_ = QFile(Service::Logger::FilePath()).size();
    EXPECT_EQ(Run(md5_, /*retry=*/true), "");
    EXPECT_TRUE(LogSinceStart().contains("Resume mode: keeping the temporary file " + target_ + ".download"));
    EXPECT_FALSE(LogSinceStart().contains("First download"));
}

TEST_F(ModelDownloadTest, WaitsForALockedFileToBeReleased) {
    // Opening a file for writing doesn't create its parent folder.
    QDir().mkpath(folder_ + "/data");
    QFile file(target_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    const int holder = ::open(QFile::encodeName(target_).constData(), O_RDONLY);
    // flock locks belong to the open file description, so this separate descriptor conflicts with
    // other opens of the file even within one process.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(tq::test::Await(ModelDownload::WaitForFileReleasedAsync(target_, 1)));
    // The timer fires only while an event loop runs, which happens during the next Await. Closing
    // the sole descriptor drops the lock after 600 ms, well within the longer limit given there.
    QTimer::singleShot(600, [holder] { ::close(holder); });
    EXPECT_TRUE(tq::test::Await(ModelDownload::WaitForFileReleasedAsync(target_, 5)));
    // A missing file is waited for, not refused.
    EXPECT_FALSE(tq::test::Await(ModelDownload::WaitForFileReleasedAsync(folder_ + "/none", 1)));
}

TEST_F(ModelDownloadTest, DeletingAMissingFileSaysNothing) {
    tq::test::Await(ModelDownload::WaitAndDeleteFileAsync(folder_ + "/none", QStringLiteral("Test")));
    // Verification of a missing file answers false instead of throwing, and neither call writes to
    // the log.
    EXPECT_FALSE(tq::test::Await(ModelDownload::VerifyDownloadedFileMd5Async(folder_ + "/none", md5_)));
    EXPECT_TRUE(LogSinceStart().isEmpty());
}

TEST(ModelFilePath, OnlyAPlainNameInsideTheDataFolderIsAccepted) {
    const QString folder = QDir::homePath() + "/.Tessaline-Quillmere";
    EXPECT_EQ(ModelDownload::DataFolder(), folder);
    EXPECT_EQ(ModelDownload::ModelFilePath(QStringLiteral("model-1.0.lmke")), folder + "/model-1.0.lmke");
    // Leading dots alone don't disqualify a name; only "." and ".." as whole names do.
    EXPECT_EQ(ModelDownload::ModelFilePath(QStringLiteral("..model")), folder + "/..model");
    // Backslashes are refused although Linux allows them in names. The last entry is a
    // two-character string starting with a NUL, which is neither empty nor blank and so needs its
    // own rejection.
    for (const QString& bad : {QString(), QStringLiteral(" "), QStringLiteral("."), QStringLiteral(".."),
                               QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("/etc/passwd"),
                               QStringLiteral("a\\b"), QStringLiteral("..\\..\\x"), QString(QChar(0)) + "x"}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(ModelDownload::ModelFilePath(bad), ArgumentException);
    }
    EXPECT_THROW(ModelDownload::ModelFilePath(std::nullopt), ArgumentException);
}

