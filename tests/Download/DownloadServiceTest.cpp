/*
 * Downloads a file from a local HTTPS server that can be told to misbehave, and checks the
 * target's bytes, the events, the requests the server saw and how many body bytes it sent. A
 * download first probes with the range 0-0 and then, where the server gives ranges and a
 * validator, fetches eight ranges into a ".download" file next to the target; that file gives way
 * to the target on success. The probe counts as one answer when a route says after how many
 * answers a fault begins. Tests serve a route, download and compare, and those that run several
 * cases clear the target in between. A cancelled, failed or killed run leaves its partial file
 * behind, which the resume tests build on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "support/Await.h"
#include "CancelWhen.h"
#include "Downloader/DownloadService.h"
#include "Downloader/Errors.h"
#include "Downloader/PartialFile.h"
#include "HttpsTestServer.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using namespace TessalineQuillmere::Downloader;
using tq::test::Route;

namespace {

// The same seed gives the same bytes on every run, and different seeds stand for different
// versions of a file. Random content makes a range written to the wrong place show up in the
// comparison.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// A file that is missing or cannot be opened reads as empty, so a comparison with a real body
// fails without a crash.
std::string ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// The first byte a range request of the recorded requests asked for.
std::vector<std::uint64_t> RangeStarts(const std::vector<tq::test::ReceivedRequest>& requests) {
    // Requests for the whole file and the probe are left out; a real range from 0 has another end
    // and is kept. Reading stops at the dash, so "bytes=1048576-2097151" gives 1048576.
    std::vector<std::uint64_t> starts;
    for (const auto& request : requests)
        if (request.range.rfind("bytes=", 0) == 0 && request.range != "bytes=0-0")
            starts.push_back(std::stoull(request.range.substr(6)));
    return starts;
}

class DownloadServiceTest : public ::testing::Test {
protected:
    DownloadServiceTest()
        : folder_(tq::test::MakeTempDir("download")), server_(folder_.toStdString()), target_(folder_ + "/model.lmke") {
        configuration_.ParallelDownload = true;
        configuration_.ChunkCount = 8;
        // The server's certificate comes from an authority made for the test. Without this file
        // every connection fails, which one of the tests below uses.
        configuration_.RequestConfiguration.ExtraCaFile = QString::fromStdString(server_.CaFile());
    }

    // Serves `body` at /model.lmke with an ETag, as a web server serves a file, unless the
    // route names its own validators or is to have none.
    void ServeFile(std::string body, Route route = {}, bool validator = true) {
        route.body = std::move(body);
        route.contentType = "application/octet-stream";
        // A validator can be named in two ways, through the etag field or as a header, and both
        // have to keep the default from being added.
        const bool named =
            !route.etag.empty() || std::any_of(route.headers.begin(), route.headers.end(), [](const auto& header) {
                return header.first == "ETag" || header.first == "Last-Modified";
            });
        // The default tag matters for more than realism: without a validator the service does not
        // split the file into ranges. Tests that want that pass validator = false.
        if (validator && !named)
            route.etag = "\"served\"";
        server_.Serve("/model.lmke", route);
    }

    struct Outcome {
        AsyncCompletedEventArgs completed;
        // Counted and not just flagged, so that a second completion event would be noticed.
        int completedEvents = 0;
        std::vector<DownloadProgressChangedEventArgs> progress;
    };

    // The text of the error, which can be read from an exception pointer only by rethrowing it;
    // empty when there was no error.
    static std::string Message(const Outcome& outcome) {
        try {
            if (outcome.completed.Error)
                std::rethrow_exception(outcome.completed.Error);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // The service lives for this one call, so the files on disk are all that one download can hand
    // on to the next. The resume tests rely on that.
    Outcome Download(Tasks::CancellationToken token = {}) {
        Outcome outcome;
        DownloadService service(configuration_);
        // Direct connections run the slots at the moment of the signal. Queued ones might run
        // after the wait has ended, and the outcome would be returned without its last events.
        QObject::connect(&service, &DownloadService::DownloadFileCompleted, &service,
                         [&outcome](const AsyncCompletedEventArgs& e) {
                             outcome.completed = e;
                             ++outcome.completedEvents;
                         }, Qt::DirectConnection);
        QObject::connect(&service, &DownloadService::DownloadProgressChanged, &service,
                         [&outcome](const DownloadProgressChangedEventArgs& e) { outcome.progress.push_back(e); },
                         Qt::DirectConnection);
        // A failed transfer is reported through the completion event and does not throw here, so
        // tests look at the outcome's Error.
        tq::test::Await(service.DownloadFileTaskAsync(QString::fromStdString(server_.Url("/model.lmke")), target_, token));
        return outcome;
    }

    template <typename Exception>
    static bool Failed(const Outcome& outcome) {
        // True only for an error of the given type or one derived from it. No error at all counts
        // as false, and so does an error of another type.
        if (!outcome.completed.Error)
            return false;
        try {
            std::rethrow_exception(outcome.completed.Error);
        } catch (const Exception&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    // Members are built in this order, and both the server and the target path are made from the
    // folder, so it has to stay first.
    QString folder_;
    tq::test::HttpsTestServer server_;
    QString target_;
    DownloadConfiguration configuration_;
};

}  // namespace

TEST_F(DownloadServiceTest, FetchesEightRangesIntoTheTargetAndReportsProgress) {
    // The 17 extra bytes give 3,145,745, which does not divide by eight, so the ranges cannot all
    // have the same length.
    const std::string body = RandomBytes(3 * 1024 * 1024 + 17, 1);
    ServeFile(body);
    const Outcome outcome = Download();
    ASSERT_FALSE(outcome.completed.Error);
    EXPECT_FALSE(outcome.completed.Cancelled);
    EXPECT_EQ(outcome.completedEvents, 1);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of random bytes.
    EXPECT_TRUE(ReadAll(target_) == body);
    // The partial file must be gone once the target is complete.
    EXPECT_FALSE(QFile::exists(target_ + ".download"));
    EXPECT_EQ(RangeStarts(server_.Requests()).size(), 8u);
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_DOUBLE_EQ(outcome.progress.back().ProgressPercentage, 100.0);
    EXPECT_EQ(outcome.progress.back().ReceivedBytesSize, static_cast<std::int64_t>(body.size()));
    EXPECT_GT(outcome.progress.back().AverageBytesPerSecondSpeed, 0.0);
}

TEST_F(DownloadServiceTest, ServerFaultsWithinOneCallEndInTheRightFile) {
    // An eighth of this body is about 262,000 bytes, so a break after 70,000 falls inside a range.
    const std::string body = RandomBytes(2 * 1024 * 1024 + 5, 2);
    Route dropped;  // three responses (the probe among them) break off mid-body
    dropped.fault = Route::Fault::Drop;
    dropped.dropAfter = 70'000;
    dropped.faultTimes = 4;
    Route wholeOnly;  // answers every range with 200 and the whole file
    wholeOnly.ranges = false;
    Route brokenWhole = wholeOnly;  // ... and drops the first whole transfer too
    brokenWhole.fault = Route::Fault::Drop;
    brokenWhole.dropAfter = 300'000;
    brokenWhole.faultTimes = 2;
    Route ignoredRange;  // says it has ranges, then answers one with the whole file
    ignoredRange.fault = Route::Fault::WholeBody;
    // The first answer, to the probe, is left intact. The service therefore takes the server to
    // support ranges and meets the whole file only later.
    ignoredRange.faultAfter = 1;
    ignoredRange.faultTimes = 1;
    const struct {
        const char* name;
        Route route;
    } cases[] = {{"dropped connections", dropped},
                 {"no range support", wholeOnly},
                 {"dropped whole transfer", brokenWhole},
                 {"200 to a range", ignoredRange}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target of the case before holds the same bytes and would let a failed download pass.
        QFile::remove(target_);
        server_.ClearRequests();
        ServeFile(body, c.route);
        // The counter runs on from case to case, so only the difference belongs to this download.
        const std::uint64_t sentBefore = server_.BodyBytesSent();
        const Outcome outcome = Download();
        EXPECT_FALSE(outcome.completed.Error);
        EXPECT_TRUE(ReadAll(target_) == body);
        EXPECT_FALSE(QFile::exists(target_ + ".download"));
        // Body size plus the probe's single byte is the exact minimum; fetching a broken range
        // again from its start would send more.
        if (c.route.fault == Route::Fault::Drop && c.route.ranges)  // a broken range went on where it broke
            EXPECT_EQ(server_.BodyBytesSent() - sentBefore, body.size() + 1);
        const auto requests = server_.Requests();
        // A request without a range asks for the whole file. The probe does have one, so it is not
        // mistaken for a fallback.
        const bool whole = std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.range.empty(); });
        EXPECT_EQ(whole, !c.route.ranges || c.route.fault == Route::Fault::WholeBody);  // fell back to one transfer
    }
}

TEST_F(DownloadServiceTest, AStalledRangeIsCutAndRetried) {
    // One second without progress is enough to cut the connection, which keeps the test short. The
    // server holds a stalled connection open, so nothing else would end the wait.
    configuration_.RequestConfiguration.LowSpeedTime = std::chrono::seconds(1);
    const std::string body = RandomBytes(512 * 1024, 3);
    Route stalled;
    stalled.fault = Route::Fault::StallAfter;
    // Each of the eight ranges has 65,536 bytes, so the first one stalls early. The probe's single
    // byte lies below this limit: it uses up one of the two faults but is answered in full.
    stalled.dropAfter = 1000;
    stalled.faultTimes = 2;  // the probe, then the first range
    ServeFile(body, stalled);
    const Outcome outcome = Download();
    EXPECT_FALSE(outcome.completed.Error);
    EXPECT_TRUE(ReadAll(target_) == body);
}

TEST_F(DownloadServiceTest, AFileThatChangesOnTheServerStartsOverAndNeverMixes) {
    const std::string first = RandomBytes(1024 * 1024, 11), second = RandomBytes(1024 * 1024, 12);
    Route changing;  // the probe and two ranges see the first version, the rest the second
    changing.etag = "\"v1\"";
    changing.fault = Route::Fault::NewVersion;
    changing.faultAfter = 3;
    changing.newBody = second;
    changing.newEtag = "\"v2\"";
    // A server that ignores If-Range gives no hint in its status code. The service can notice the
    // new version only by comparing the ETag of each answer with the one it started with.
    Route ignoresIfRange = changing;  // answers 206 with the new bytes and the new ETag
    ignoresIfRange.honoursIfRange = false;
    for (const Route& route : {changing, ignoresIfRange}) {
        SCOPED_TRACE(route.honoursIfRange ? "If-Range honoured" : "If-Range ignored");
        QFile::remove(target_);
        server_.ClearRequests();
        ServeFile(first, route);
        const Outcome outcome = Download();
        ASSERT_FALSE(outcome.completed.Error);
        EXPECT_TRUE(ReadAll(target_) == second);  // all of the new version, no byte of the old
        const auto requests = server_.Requests();
        // Both tags must turn up: the first ranges were tied to the old version, and after the
        // restart the ranges are tied to the new one.
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.ifRange == "\"v1\""; }));
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.ifRange == "\"v2\""; }));
    }

    configuration_.MaxTryAgainOnFailure = 0;  // the change counts as a retry
    QFile::remove(target_);
    ServeFile(first, changing);
    // With no retries left the changed file ends the download, and the bytes of the first version
    // must not appear as a finished target.
    EXPECT_TRUE(Failed<HttpRequestException>(Download()));
    EXPECT_FALSE(QFile::exists(target_));
}

TEST_F(DownloadServiceTest, IfRangeCarriesAStrongValidatorOnly) {
    const char* const date = "Tue, 01 Dec 2026 10:00:00 GMT";
    // A strong ETag comes before the date. A weak one, marked W/, cannot vouch for identical
    // bytes, so the date takes its place; where neither remains, the header is not sent at all.
    const struct {
        const char* etag;
        const char* lastModified;
        const char* ifRange;
    } cases[] = {{"\"abc\"", date, "\"abc\""}, {"W/\"abc\"", date, date}, {"", date, date}, {"W/\"abc\"", "", ""},
                 {"", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.etag) + " / " + c.lastModified);
        QFile::remove(target_);
        server_.ClearRequests();
        Route route;
        route.etag = c.etag;
        // An empty string stands for a server that sends no date, so the header is left out and
        // not sent empty.
        if (*c.lastModified)
            route.headers = {{"Last-Modified", c.lastModified}};
        const std::string body = RandomBytes(64 * 1024, 13);
        // ServeFile would otherwise give the cases without any validator a strong default tag, and
        // the header would not be empty.
        ServeFile(body, route, /*validator=*/false);
        ASSERT_FALSE(Download().completed.Error);
        EXPECT_TRUE(ReadAll(target_) == body);
        // The probe is passed over because no version is known before its answer.
        for (const auto& request : server_.Requests())
            if (request.range != "bytes=0-0")
                EXPECT_EQ(request.ifRange, c.ifRange);
    }
}

TEST_F(DownloadServiceTest, ASlowRangeIsRetriedAndASlowDownloadFails) {
    // A reference into the fixture's configuration, so changes made here reach the service that
    // Download builds.
    RequestConfiguration& limits = configuration_.RequestConfiguration;
    limits.LowSpeedTime = std::chrono::milliseconds(500);
    limits.MinimumBytesPerSecond = 1024;
    const std::string body = RandomBytes(64 * 1024, 14);
    Route tricklingBody;
    tricklingBody.fault = Route::Fault::Trickle;
    tricklingBody.trickleInterval = std::chrono::milliseconds(20);
    Route tricklingHead = tricklingBody;
    tricklingHead.fault = Route::Fault::TrickleHead;
    // Two ranges (after the probe) are slow once; their second try is not.
    Route twoSlowRanges = tricklingBody;
    // The probe passes untouched and the next two answers are slow. The last two cases set no such
    // limits, so their retries are just as slow and the download as a whole runs out of time.
    twoSlowRanges.faultAfter = 1;
    twoSlowRanges.faultTimes = 2;
    Route twoSlowHeads = tricklingHead;
    twoSlowHeads.faultAfter = 1;
    twoSlowHeads.faultTimes = 2;
    using std::chrono::milliseconds;
    // A head trickles in for some 3 s; the limits leave a loaded machine room on both sides.
    const struct {
        const char* name;
        Route route;
        milliseconds headerTimeout, slowDownloadTimeout;
        bool succeeds;
    } cases[] = {{"two slow ranges", twoSlowRanges, milliseconds(30'000), milliseconds(10'000), true},
                 {"two slow heads", twoSlowHeads, milliseconds(1500), milliseconds(10'000), true},
                 {"a trickling body", tricklingBody, milliseconds(30'000), milliseconds(1500), false},
                 {"trickling heads", tricklingHead, milliseconds(300), milliseconds(1500), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target_);
        // A case that failed leaves a partial file; the next one would resume it and make fewer
        // requests than are counted below.
        QFile::remove(target_ + ".download");
        server_.ClearRequests();
        limits.HeaderTimeout = c.headerTimeout;
        configuration_.SlowDownloadTimeout = c.slowDownloadTimeout;
        ServeFile(body, c.route);
        QElapsedTimer elapsed;
        elapsed.start();
        Tasks::CancellationTokenSource source;  // only a safety net should the limits not hold
        // If no limit held, this would end the download after a minute as cancelled, and the check
        // right after the call would report it.
        const auto cancel = tq::test::CancelWhen([&] { return elapsed.elapsed() > 60'000; }, source);
        const Outcome outcome = Download(source.Token());
        EXPECT_FALSE(outcome.completed.Cancelled);
        if (c.succeeds) {
            EXPECT_FALSE(outcome.completed.Error);
            EXPECT_TRUE(ReadAll(target_) == body);
            // One probe, eight ranges and two repeats make at least 11 requests.
            EXPECT_GE(server_.Requests().size(), 1u + 8u + 2u);  // the two slow ones were cut and asked again
        } else {
            // Running out of time has its own exception type, which tells it from a refused or
            // wrong answer.
            EXPECT_TRUE(Failed<HttpTimeoutException>(outcome));
            EXPECT_FALSE(QFile::exists(target_));
        }
    }
}

TEST_F(DownloadServiceTest, ASizeTheDiskCannotHoldCreatesNothing) {
    Route huge;
    huge.claimedSize = 5ull << 40;  // 5 TiB
    ServeFile("", huge);
    // The first target lies in a folder that exists, the second in one that does not. The check
    // for space has to come before anything is created, the folder included.
    for (const QString& target : {target_, folder_ + "/new/model.lmke"}) {
        SCOPED_TRACE(target.toStdString());
        target_ = target;
        const Outcome outcome = Download();
        ASSERT_TRUE(Failed<IOException>(outcome));
        try {
            std::rethrow_exception(outcome.completed.Error);
        } catch (const IOException& e) {
            // The message has to name the cause, since the exception type alone covers other file
            // errors too.
            EXPECT_NE(std::string(e.what()).find("not enough space"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(QFile::exists(target + ".download"));
    }
    EXPECT_FALSE(QFileInfo::exists(folder_ + "/new"));
}

// A laid partial file holds its whole size already: resuming it, or laying it anew, takes
// little more from the disk than that (counting its size again refused every resume on
// a disk with less free space than the part still to fetch).
TEST(PartialFileSpace, WhatTheFileHoldsCountsAsThere) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("model.lmke.download").toStdString();
    // 8 MiB, which is 8,388,608 bytes.
    constexpr std::uint64_t total = 8 << 20;
    // With no file there yet, more than the plain size is needed, because the resume data takes
    // room beside the content.
    EXPECT_GT(PartialFile::SpaceStillNeeded(path, total, "\"v1\""), total);
    { PartialFile laid(path, total, "\"v1\"", 8, true); }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_blocks counts units of 512 bytes. If fewer bytes are allocated than the file's size, the
    // file system left holes, and the reserved space that the rest of the test assumes does not
    // exist.
    if (std::uint64_t(info.st_blocks) * 512 < total)
        GTEST_SKIP() << "this file system does not reserve space";
    // The 8 MiB already belong to the file, so less than 1 MiB may still be asked for.
    EXPECT_LT(PartialFile::SpaceStillNeeded(path, total, "\"v1\""), 1u << 20);
    { PartialFile resumed(path, total, "\"v1\"", 8, true); }
    EXPECT_LT(PartialFile::SpaceStillNeeded(path, total, "\"v1\""), 1u << 20);
}

TEST_F(DownloadServiceTest, AnswersThatCannotBeTrustedFailWithoutATarget) {
    const std::string body = RandomBytes(256 * 1024, 4);
    // One answer names a range other than the one requested, the other is a plain 404. Neither may
    // leave a target behind, and each must raise exactly one completion event.
    Route wrongRange;
    wrongRange.fault = Route::Fault::WrongContentRange;
    Route missing;
    missing.status = 404;
    for (const Route& route : {wrongRange, missing}) {
        ServeFile(body, route);
        const Outcome outcome = Download();
        EXPECT_TRUE(Failed<HttpRequestException>(outcome));
        EXPECT_EQ(outcome.completedEvents, 1);
        EXPECT_FALSE(QFile::exists(target_));
    }

    configuration_.RequestConfiguration.ExtraCaFile.clear();  // the test authority is not trusted
    // The file is served without any fault here, so the unknown authority is the only reason left
    // to fail.
    ServeFile(body);
    EXPECT_TRUE(Failed<HttpRequestException>(Download()));
    EXPECT_FALSE(QFile::exists(target_));
}

TEST_F(DownloadServiceTest, ALaterCallFetchesOnlyWhatAnEarlierOneLacked) {
    const std::string body = RandomBytes(8 * 1024 * 1024, 5);
    Route stalled;  // every range stops after 600,000 bytes
    stalled.fault = Route::Fault::StallAfter;
    // Each range covers 1 MiB, so 600,000 bytes leave all eight unfinished.
    stalled.dropAfter = 600'000;
    ServeFile(body, stalled);
    Tasks::CancellationTokenSource source;
    // Cancels as soon as 8 x 600,000 bytes and the probe's one have gone out, which is all that
    // the stalled server will send.
    const auto cancel =
        tq::test::CancelWhen([&] { return server_.BodyBytesSent() >= 8 * stalled.dropAfter + 1; }, source);
    EXPECT_TRUE(Download(source.Token()).completed.Cancelled);
    EXPECT_FALSE(QFile::exists(target_));
    ASSERT_TRUE(QFile::exists(target_ + ".download"));

    // The same body under the same default tag as before, now without the stall, so the partial
    // file still matches what the server offers.
    ServeFile(body);
    const std::uint64_t sentBefore = server_.BodyBytesSent();
    const Outcome resumed = Download();
    ASSERT_FALSE(resumed.completed.Error);
    EXPECT_TRUE(ReadAll(target_) == body);
    // Exactly the missing bytes, plus the probe's one.
    EXPECT_EQ(server_.BodyBytesSent() - sentBefore, body.size() - 8 * stalled.dropAfter + 1);
}

TEST_F(DownloadServiceTest, ResumeDataOfAnotherVersionOfTheFileIsNotTrusted) {
    // Without retries the dropped connections end the first download with an error, and its resume
    // data stays on disk for the second.
    configuration_.MaxTryAgainOnFailure = 0;
    Route dropped;
    dropped.fault = Route::Fault::Drop;
    dropped.dropAfter = 100'000;
    dropped.faultTimes = 3;
    Route changedValidator;
    // The tag is given as a header here; ServeFile recognises it and adds none of its own.
    changedValidator.headers = {{"ETag", "\"v2\""}};
    dropped.headers = {{"ETag", "\"v1\""}};
    const std::string first = RandomBytes(1024 * 1024, 6), second = RandomBytes(1024 * 1024, 7);
    ServeFile(first, dropped);
    ASSERT_TRUE(Download().completed.Error);
    // As the size is the same, only the tag can tell that the bytes on disk belong to another
    // file.
    ServeFile(second, changedValidator);  // same size, another ETag
    ASSERT_FALSE(Download().completed.Error);
    EXPECT_TRUE(ReadAll(target_) == second);

    // The second half begins again from a failed download of the first version, so its partial
    // file is once more tagged "v1".
    QFile::remove(target_);
    ServeFile(first, dropped);
    ASSERT_TRUE(Download().completed.Error);
    // Six bytes more than before. Keeping the old ranges would leave the end of the file wrong or
    // missing.
    ServeFile(second + "longer");  // another size
    ASSERT_FALSE(Download().completed.Error);
    EXPECT_TRUE(ReadAll(target_) == second + "longer");
}

TEST_F(DownloadServiceTest, CancellationKeepsThePartialFile) {
    Route slow;
    slow.fault = Route::Fault::StallAfter;
    slow.dropAfter = 10'000;
    ServeFile(RandomBytes(1024 * 1024, 8), slow);
    Tasks::CancellationTokenSource source;
    // The stalled server sends no more than 10,000 bytes for a range, so the cancel comes when all
    // eight have delivered their part.
    const auto cancel = tq::test::CancelWhen([&] { return server_.BodyBytesSent() >= 8 * slow.dropAfter; }, source);
    const Outcome outcome = Download(source.Token());
    EXPECT_TRUE(outcome.completed.Cancelled);
    // Cancelling is not an error: the event carries the flag alone, and callers can tell the two
    // apart.
    EXPECT_FALSE(outcome.completed.Error);
    EXPECT_TRUE(QFile::exists(target_ + ".download"));
    EXPECT_FALSE(QFile::exists(target_));
}

TEST_F(DownloadServiceTest, ClearStopsARunningTransferAndFreesTheService) {
    Route stalled;
    stalled.fault = Route::Fault::StallAfter;
    stalled.dropAfter = 10'000;
    ServeFile(RandomBytes(512 * 1024, 10), stalled);
    DownloadService service(configuration_);
    int completed = 0;
    QObject::connect(&service, &DownloadService::DownloadFileCompleted, &service,
                     [&completed](const AsyncCompletedEventArgs& e) { completed += e.Cancelled ? 1 : 100; },
                     Qt::DirectConnection);
    QCoro::Task<void> transfer =
        service.DownloadFileTaskAsync(QString::fromStdString(server_.Url("/model.lmke")), target_);
    // The task runs up to its first wait as soon as it is called, so the service is busy before
    // anyone awaits it.
    EXPECT_TRUE(service.IsBusy());
    // One service handles one transfer at a time. The second call has to fail without disturbing
    // the first, which goes on until Clear.
    EXPECT_THROW(tq::test::Await(service.DownloadFileTaskAsync(QStringLiteral("https://x/y"), target_)),
                 InvalidOperationException);
    bool cleared = false;
    // Clear has to come from the event loop, because the test itself is blocked in the wait below.
    // By then the server has stalled, so nothing but Clear can end the transfer.
    QTimer::singleShot(200, &service, [&] { QCoro::connect(service.Clear(), &service, [&cleared] { cleared = true; }); });
    tq::test::Await(std::move(transfer));
    // The transfer may end before Clear has finished its own work; this lets the callback that
    // sets the flag run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(service.IsBusy());
    EXPECT_EQ(completed, 1);
}

TEST_F(DownloadServiceTest, EmptyArgumentsFailTheTaskItself) {
    DownloadService service(configuration_);
    // Bad arguments are thrown from the awaited task, unlike transfer errors, which arrive through
    // the event. A target of a single space counts as empty.
    EXPECT_THROW(tq::test::Await(service.DownloadFileTaskAsync(QString(), target_)), std::invalid_argument);
    EXPECT_THROW(tq::test::Await(service.DownloadFileTaskAsync(QStringLiteral("https://x/y"), QStringLiteral(" "))),
                 std::invalid_argument);
}

// Run by KillingTheProcessLosesNothing in a child process of this binary, which is then
// killed mid-transfer.
TEST(DownloadChild, DownloadsUntilKilled) {
    // The variable is set only for the child process, so a normal run of all the tests skips this
    // one.
    const QString url = qEnvironmentVariable("TQ_DOWNLOAD_CHILD_URL");
    if (url.isEmpty())
        GTEST_SKIP() << "only runs as the child of KillingTheProcessLosesNothing";
    DownloadConfiguration configuration;
    configuration.ParallelDownload = true;
    configuration.ChunkCount = 8;
    configuration.RequestConfiguration.ExtraCaFile = qEnvironmentVariable("TQ_DOWNLOAD_CHILD_CA");
    DownloadService service(configuration);
    // Uses the same chunk count and target as the parent's later download, so the parent can take
    // over the partial file.
    tq::test::Await(service.DownloadFileTaskAsync(url, qEnvironmentVariable("TQ_DOWNLOAD_CHILD_TARGET")));
}

TEST_F(DownloadServiceTest, KillingTheProcessLosesNothing) {
    const std::size_t chunk = 3 * 1024 * 1024;
    // Eight times the chunk size, so each of the eight ranges is exactly one chunk and a start can
    // be reduced to a position within its range.
    const std::string body = RandomBytes(8 * chunk, 9);
    Route stalled;  // every range stops after 2.5 MiB and holds its connection
    stalled.fault = Route::Fault::StallAfter;
    stalled.dropAfter = chunk - 512 * 1024;
    ServeFile(body, stalled);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TQ_DOWNLOAD_CHILD_URL", QString::fromStdString(server_.Url("/model.lmke")));
    environment.insert("TQ_DOWNLOAD_CHILD_CA", QString::fromStdString(server_.CaFile()));
    environment.insert("TQ_DOWNLOAD_CHILD_TARGET", target_);
    child.setProcessEnvironment(environment);
    // Starts this same binary with a filter that picks only the child's test.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DownloadChild.*"});
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    // Waits for all eight stalls and the probe, but for no more than 20 seconds; the assertion
    // below then tells a timeout from success.
    while (server_.BodyBytesSent() < 8 * stalled.dropAfter + 1 && waited.elapsed() < 20'000)
        QThread::msleep(20);
    ASSERT_GE(server_.BodyBytesSent(), 8 * stalled.dropAfter);
    QThread::msleep(200);  // let the child write what it received
    // The process gets no chance to flush or tidy up, so the resume data is whatever was on disk
    // at that moment.
    child.kill();
    // The child must be gone before Download opens the same partial file.
    ASSERT_TRUE(child.waitForFinished());

    server_.ClearRequests();
    ServeFile(body);
    const Outcome resumed = Download();
    ASSERT_FALSE(resumed.completed.Error);
    EXPECT_TRUE(ReadAll(target_) == body);
    // Each range went on from its last recorded megabyte, not from its start.
    const std::vector<std::uint64_t> starts = RangeStarts(server_.Requests());
    // The remainder is the position within a range, whatever order the requests came in. With 2.5
    // MiB received, the last full megabyte is at 2 MiB, so each start must be at least 2,097,152
    // into its chunk; a range fetched anew would give 0.
    ASSERT_EQ(starts.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_GE(starts[i] % chunk, 2u * 1024 * 1024) << i;
}

TEST_F(DownloadServiceTest, HttpsRedirectsAreFollowedAndTheRangesGoToTheFinalAddress) {
    const std::string body = RandomBytes(1024 * 1024 + 9, 15);
    // A second address with its own list of requests, so the test can see which server a range
    // went to.
    const auto other = server_.OnAnotherPort();
    Route file;
    file.body = body;
    file.contentType = "application/octet-stream";
    file.etag = "\"final\"";
    server_.Serve("/files/model.lmke", file);
    other->Serve("/model.lmke", file);
    Route sameHost;
    sameHost.fault = Route::Fault::Redirect;
    sameHost.location = "/files/model.lmke";
    Route otherPort = sameHost;
    otherPort.redirectStatus = 301;
    otherPort.location = other->Url("/model.lmke");
    Route signedRanges = sameHost;  // the probe is answered here, every range is sent on
    signedRanges.redirectStatus = 307;
    // The first answer goes to the probe and names the final file's tag; only the ranges after it
    // are redirected.
    signedRanges.faultAfter = 1;
    signedRanges.body = body;
    signedRanges.etag = "\"final\"";
    const struct {
        const char* name;
        Route route;
        // After a redirected probe the ranges go straight to the final address, which leaves 1
        // request here. If only the ranges are redirected, each asks here first: 1 + 8 = 9.
        std::size_t requestsAtFirstAddress;  // the probe alone, or the probe and the ranges
    } cases[] = {{"302 to the same host", sameHost, 1}, {"301 to another port", otherPort, 1},
                 {"307 on the ranges only", signedRanges, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target_);
        server_.ClearRequests();
        other->ClearRequests();
        server_.Serve("/model.lmke", c.route);
        const Outcome outcome = Download();
        ASSERT_FALSE(outcome.completed.Error) << Message(outcome);
        EXPECT_TRUE(ReadAll(target_) == body);
        // The final address may be on either server, so requests to the other port and requests
        // for the other path on this one are gathered in one list.
        std::vector<tq::test::ReceivedRequest> requests = server_.Requests(), final = other->Requests();
        const auto atFirst =
            std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/model.lmke"; });
        EXPECT_EQ(static_cast<std::size_t>(atFirst), c.requestsAtFirstAddress);
        for (const auto& request : requests)
            if (request.path != "/model.lmke")
                final.push_back(request);
        // Eight ranges reached the final address, each tied to the version that it names.
        EXPECT_EQ(RangeStarts(final).size(), 8u);
        for (const auto& request : final)
            if (request.range != "bytes=0-0")
                EXPECT_EQ(request.ifRange, "\"final\"");
    }
}

TEST_F(DownloadServiceTest, ARedirectThatIsNotFollowedFailsAndSaysWhy) {
    tq::test::PlainHttpPort plain;
    tq::test::HttpsTestServer untrusted(tq::test::MakeTempDir("untrusted").toStdString());  // its authority is not ours
    Route toPlain;
    toPlain.fault = Route::Fault::Redirect;
    toPlain.location = plain.Url("/model.lmke");
    Route toUntrusted = toPlain;
    toUntrusted.location = untrusted.Url("/model.lmke");
    Route loop = toPlain;
    // The two addresses point at each other, so following them would not end without a limit on
    // the number of redirects.
    loop.location = "/loop.lmke";
    Route back = loop;
    back.location = "/model.lmke";
    server_.Serve("/loop.lmke", back);
    Route rangesToPlain = toPlain;  // the probe is answered, the ranges are sent to http
    rangesToPlain.faultAfter = 1;
    rangesToPlain.body = RandomBytes(256 * 1024, 16);
    rangesToPlain.etag = "\"v1\"";
    const struct {
        const char* name;
        Route route;
        // A part of the expected message; the exception type is the same in all four cases, so
        // only the text tells the reasons apart.
        const char* says;
    } cases[] = {{"loop", loop, "more than 10 times"},
                 {"to http", toPlain, "not an https address"},
                 {"ranges to http", rangesToPlain, "not an https address"},
                 {"to a certificate not trusted", toUntrusted, "certificate"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Serve("/model.lmke", c.route);
        const Outcome outcome = Download();
        EXPECT_TRUE(Failed<HttpRequestException>(outcome));
        EXPECT_NE(Message(outcome).find(c.says), std::string::npos) << Message(outcome);
        EXPECT_FALSE(QFile::exists(target_));
    }
    // The address has to be refused before a connection is opened, not after an answer came back.
    EXPECT_EQ(plain.Connections(), 0);
    // The handshake fails on the certificate, so no request may have reached that server.
    EXPECT_TRUE(untrusted.Requests().empty());
}

// A server that names no version of its file: what the target holds must come from one
// answer, or the bytes of two versions could mix without anything to notice it.
TEST_F(DownloadServiceTest, WithoutAValidatorTheFileComesInOneAnswerAndIsNeverResumed) {
    const std::string first = RandomBytes(1024 * 1024, 17), second = RandomBytes(1024 * 1024, 18);
    Route changing;  // the probe and two more requests see the first version, the rest the second
    changing.fault = Route::Fault::NewVersion;
    // Eight ranges would run into the new version and mix the two. A single whole transfer is the
    // second answer and still gets the first version complete.
    changing.faultAfter = 3;
    changing.newBody = second;
    ServeFile(first, changing, /*validator=*/false);
    const Outcome during = Download();
    ASSERT_FALSE(during.completed.Error) << Message(during);
    EXPECT_TRUE(ReadAll(target_) == first);
    EXPECT_EQ(RangeStarts(server_.Requests()).size(), 0u);  // one whole answer after the probe

    QFile::remove(target_);
    Route stalled;  // an earlier run stops with part of the first version on disk
    stalled.fault = Route::Fault::StallAfter;
    stalled.dropAfter = 60'000;
    ServeFile(first, stalled, /*validator=*/false);
    Tasks::CancellationTokenSource source;
    // The first half of the test has already sent bytes, so the limit is measured from here.
    const std::uint64_t sentBefore = server_.BodyBytesSent();
    const auto cancel =
        tq::test::CancelWhen([&] { return server_.BodyBytesSent() - sentBefore >= stalled.dropAfter; }, source);
    ASSERT_TRUE(Download(source.Token()).completed.Cancelled);
    // The partial file has to exist, or the next download would have nothing that it could wrongly
    // resume.
    ASSERT_TRUE(QFile::exists(target_ + ".download"));
    // With the same size and no validator, nothing shows that the file changed, so the only right
    // course is to start over.
    ServeFile(second, {}, /*validator=*/false);  // same size, another file
    const Outcome later = Download();
    ASSERT_FALSE(later.completed.Error) << Message(later);
    EXPECT_TRUE(ReadAll(target_) == second);
}

// The resume data keeps a validator of any length: a long ETag that changed between two
// runs starts the file over, one that did not resumes it.
TEST_F(DownloadServiceTest, ALongETagStillTiesTheResumeDataToItsVersion) {
    // 300 does not fit the 256-byte field of the earlier format, and 40,000 is far beyond it. The
    // two tags differ in every letter but have the same length.
    for (const std::size_t length : {300u, 40'000u}) {
        SCOPED_TRACE(length);
        const std::string etagOf1 = "\"" + std::string(length, 'a') + "\"";
        const std::string etagOf2 = "\"" + std::string(length, 'b') + "\"";
        const std::string first = RandomBytes(1024 * 1024, 19), second = RandomBytes(1024 * 1024, 20);
        for (const bool changed : {true, false}) {
            SCOPED_TRACE(changed ? "changed" : "unchanged");
            QFile::remove(target_);
            Route stalled;
            stalled.etag = etagOf1;
            stalled.fault = Route::Fault::StallAfter;
            stalled.dropAfter = 50'000;
            ServeFile(first, stalled);
            Tasks::CancellationTokenSource source;
            std::uint64_t sentBefore = server_.BodyBytesSent();
            // Waits for 50,000 bytes from each of the eight ranges and the probe's one, counted
            // from the start of this pass.
            const auto cancel = tq::test::CancelWhen(
                [&] { return server_.BodyBytesSent() - sentBefore >= 8 * stalled.dropAfter + 1; }, source);
            ASSERT_TRUE(Download(source.Token()).completed.Cancelled);
            Route now;
            now.etag = changed ? etagOf2 : etagOf1;
            ServeFile(changed ? second : first, now);
            sentBefore = server_.BodyBytesSent();
            const Outcome outcome = Download();
            ASSERT_FALSE(outcome.completed.Error) << Message(outcome);
            EXPECT_TRUE(ReadAll(target_) == (changed ? second : first));
            // A changed tag costs the whole file and the probe, 1,048,577 bytes. An unchanged one
            // costs 1,048,576 - 400,000 + 1 = 648,577.
            EXPECT_EQ(server_.BodyBytesSent() - sentBefore, changed ? first.size() + 1 : first.size() - 8 * 50'000 + 1);
        }
    }
}

// A partial file as the earlier release wrote it (fixed 256-byte validator field): 2,500
// of the first range's bytes, 1,000 of the second's and 10 of the fourth's, of a file of
// 10,000 bytes 'a' to 'z' over and over, under the ETag "v1".
TEST(PartialFileFormat, AFileOfTheEarlierFormatIsResumed) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("model.lmke.download").toStdString();
    const QString fixture = tq::test::SourceDir() + "/tests/Download/fixtures/earlier-format.download";
    // Works on a copy, because opening and completing a partial file writes to it.
    ASSERT_TRUE(QFile::copy(fixture, QString::fromStdString(path)));
    std::string body(10'000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    // The check with another tag gets a copy of its own, so that the first copy keeps its data for
    // the steps below.
    ASSERT_TRUE(QFile::copy(fixture, QString::fromStdString(path + ".v2")));
    EXPECT_FALSE(PartialFile(path + ".v2", 10'000, "\"v2\"", 4, true).Resumed());  // another version
    {
        // Asks for eight chunks but gets the four that the file records: the split of a resumed
        // file comes from its own data. The block closes the file before it is opened again.
        PartialFile file(path, 10'000, "\"v1\"", 8, true);
        ASSERT_TRUE(file.Resumed());
        ASSERT_EQ(file.Chunks().size(), 4u);
        EXPECT_EQ(file.Received(), 2'500u + 1'000u + 10u);
    }
    PartialFile file(path, 10'000, "\"v1\"", 8, true);  // and again, as this release wrote it back
    ASSERT_TRUE(file.Resumed());
    // 2,500 + 1,000 + 10, the same as before, so nothing was lost when the file was written back.
    EXPECT_EQ(file.Received(), 3'510u);
    for (std::size_t i = 0; i < file.Chunks().size(); ++i) {
        const Chunk chunk = file.Chunks()[i];
        // The first missing byte of the range. End lies one past the last byte, so the length is
        // End - from, and a range that is already complete writes nothing.
        const std::uint64_t from = chunk.Begin + chunk.Done;
        file.Write(i, body.data() + from, chunk.End - from);
    }
    const std::string target = folder.filePath("model.lmke").toStdString();
    // Comes last, once every range is filled; the comparison then covers the old bytes together
    // with the new ones.
    file.Commit(target);
    EXPECT_TRUE(ReadAll(QString::fromStdString(target)) == body);
}
