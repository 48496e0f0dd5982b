/*
 * Runs the API client against a local HTTPS server and checks what it returns together with what
 * it writes to the log. The fixture points the client at the server through environment variables
 * and notes how long the log file is; each fixture test then sets routes, awaits a fetch and
 * counts captions in the log text added since. Handled failures show as an absent manifest or an
 * empty list plus one caption, while a cancellation or an unknown charset comes out as an
 * exception. Environment variables, the log file and the shared HTTP client belong to the whole
 * process, so tests must put back what they change. The last test uses no server and checks only
 * how the site address and the extra CA file are chosen.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "support/Await.h"
#include "HttpsTestServer.h"
#include "Service/Api/ApiClient.h"
#include "Service/Api/HttpClient.h"
#include "Service/Api/SiteSettings.h"
#include "Service/Logger.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using Service::Api::ApiClient;
using tq::test::Route;

namespace {

// Both captions must match the logged text exactly. If the wording drifted, the checks for zero
// would still pass; only the checks for one would notice.
const char* const ManifestCaption = "[Failed to retrieve the version manifest.]";
const char* const NoticesCaption = "[Failed to retrieve announcements.]";

class ApiClientTest : public ::testing::Test {
protected:
    ApiClientTest() : server_(tq::test::MakeTempDir("site").toStdString()) {
        qputenv("TQ_SITE_URL", QByteArray::fromStdString(server_.BaseUrl()));
        qputenv("TQ_SITE_CA_FILE", QByteArray::fromStdString(server_.CaFile()));
        // Text logged by earlier tests lies before this offset and is not counted.
        logStart_ = QFile(Service::Logger::FilePath()).size();
    }
    ~ApiClientTest() override {
        // The client is shared across the process, so a shortened timeout would carry over into
        // later tests.
        Service::Api::HttpClient::Shared().SetTimeoutForTesting(Service::Api::HttpClient::DefaultTimeout);
        qunsetenv("TQ_SITE_URL");
        qunsetenv("TQ_SITE_CA_FILE");
    }

    // How many times the caption was logged since the test began.
    int Logged(const char* caption) {
        // A log that cannot be opened counts as zero, so a check for zero also holds when nothing
        // has created the file yet.
        QFile log(Service::Logger::FilePath());
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        log.seek(std::max<qint64>(logStart_, 0));
        return static_cast<int>(log.readAll().count(caption));
    }

    void ServeJson(const char* path, std::string body) {
        Route route;
        route.body = std::move(body);
        server_.Serve(path, route);
    }

    // Await blocks until the task ends and passes its exception on, which the cancellation and
    // charset tests rely on.
    std::optional<Models::VersionInfo> Manifest() { return tq::test::Await(ApiClient::GetVersionAsync()); }
    QList<std::optional<Models::AnnouncementInfo>> Notices() {
        return tq::test::Await(ApiClient::GetAnnouncementsAsync());
    }

    tq::test::HttpsTestServer server_;
    qint64 logStart_ = 0;
};

}  // namespace

TEST_F(ApiClientTest, ReadsBothDocumentsFromTheConfiguredSite) {
    // An unknown member is skipped whatever it holds, a number beyond the double range too.
    ServeJson("/version.json", R"({"version": "1.1", "big": 1e400, "history": [{"version": "1.0", "data": "m.lmke"}]})");
    // The null entry is kept as an empty optional, so the list has size 2 and only element 0 may
    // be dereferenced.
    ServeJson("/notices.json", R"([{"title": "Hello", "time": "today"}, null])");
    const auto manifest = Manifest();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version(), QStringLiteral("1.1"));
    EXPECT_EQ(manifest->history()->at(0)->data(), QStringLiteral("m.lmke"));
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0]->title(), QStringLiteral("Hello"));
    EXPECT_EQ(Logged(ManifestCaption) + Logged(NoticesCaption), 0);
    for (const auto& request : server_.Requests())
        EXPECT_EQ(request.method, "GET");
}

TEST_F(ApiClientTest, EveryHandledFailureIsLoggedOnceAndGivesAbsentOrEmpty) {
    struct Case {
        const char* name;
        Route route;
    };
    Route missing;
    missing.status = 404;
    // The body is a valid manifest, so only the status can make this fail.
    Route broken;
    broken.status = 500;
    broken.body = R"({"version": "1.0"})";
    // No body at all is a failure, unlike the JSON text null, which is a valid document.
    Route empty;
    Route truncated;
    // The whole text would parse as a manifest, so it must be the cut that fails it. Its first ten
    // bytes are just {"version".
    truncated.body = R"({"version": "1.0", "desc": "a long description"})";
    truncated.fault = Route::Fault::Drop;
    truncated.dropAfter = 10;
    Route number;
    // A number is not turned into a string for a text member.
    number.body = R"({"version": 1.0})";
    Route comment;
    comment.body = R"({"version": "1.0" /* soon */})";
    Route comma;
    comma.body = R"({"version": "1.0",})";
    Route array;
    array.body = R"([{"version": "1.0"}])";
    const Case cases[] = {{"404", missing},       {"500", broken},
                          {"empty", empty}, {"truncated", truncated}, {"number", number},
                          {"comment", comment}, {"trailing comma", comma}, {"array", array}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moving the offset forward for each case keeps the expected count at 1 instead of growing
        // with the cases.
        logStart_ = QFile(Service::Logger::FilePath()).size();
        server_.Serve("/version.json", c.route);
        server_.Serve("/notices.json", c.route);
        EXPECT_FALSE(Manifest().has_value());
        EXPECT_EQ(Logged(ManifestCaption), 1);
        // An array of objects is the right shape for announcements, and its unknown member would
        // be skipped, so this case is a failure for the manifest only.
        if (std::string(c.name) != "array") {
            EXPECT_TRUE(Notices().isEmpty());
            EXPECT_EQ(Logged(NoticesCaption), 1);
        }
    }
}

TEST_F(ApiClientTest, HttpsRedirectsAreFollowedAndOthersFailSayingWhy) {
    const auto other = server_.OnAnotherPort();
    tq::test::PlainHttpPort plain;
    Route manifest;
    manifest.body = R"({"version": "1.2"})";
    server_.Serve("/moved/version.json", manifest);
    other->Serve("/version.json", manifest);
    // The other redirects are copies of this route and change only what sets them apart.
    Route sameHost;
    sameHost.fault = Route::Fault::Redirect;
    sameHost.location = "/moved/version.json";
    Route otherPort = sameHost;
    otherPort.redirectStatus = 301;
    otherPort.location = other->Url("/version.json");
    // The path redirects to itself, so only the client's limit on redirects ends the request.
    Route loop = sameHost;
    loop.location = "/version.json";
    Route toPlain = sameHost;
    toPlain.location = plain.Url("/version.json");
    const struct {
        const char* name;
        Route route;
        const char* logged;  // empty: the manifest is read
    } cases[] = {{"302 to the same host", sameHost, ""},
                 {"301 to another port", otherPort, ""},
                 {"loop", loop, "more than 10 times"},
                 {"to http", toPlain, "not an https address"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logStart_ = QFile(Service::Logger::FilePath()).size();
        server_.Serve("/version.json", c.route);
        const auto read = Manifest();
        // Tests the first character: an empty string marks a case that must succeed.
        if (*c.logged) {
            EXPECT_FALSE(read.has_value());
            EXPECT_EQ(Logged(ManifestCaption), 1);
            // The reason is logged once in addition to the caption.
            EXPECT_EQ(Logged(c.logged), 1);
        } else {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->version(), QStringLiteral("1.2"));
            EXPECT_EQ(Logged(ManifestCaption), 0);
        }
    }
    // The http target must be refused before a connection is opened, not after an answer arrives.
    EXPECT_EQ(plain.Connections(), 0);

    Route notices;  // the notices take the same way
    notices.body = R"([{"title": "moved"}])";
    other->Serve("/notices.json", notices);
    // The cases above hold copies of the route, so it can be reused here; it keeps its 301 status.
    otherPort.location = other->Url("/notices.json");
    server_.Serve("/notices.json", otherPort);
    const auto read = Notices();
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0]->title(), QStringLiteral("moved"));
}

TEST_F(ApiClientTest, NullAndEmptyDocumentsAreNoFailure) {
    ServeJson("/version.json", "null");
    ServeJson("/notices.json", "null");
    EXPECT_FALSE(Manifest().has_value());
    EXPECT_TRUE(Notices().isEmpty());
    ServeJson("/notices.json", " [] ");
    EXPECT_TRUE(Notices().isEmpty());
    EXPECT_EQ(Logged(ManifestCaption) + Logged(NoticesCaption), 0);

    ServeJson("/notices.json", R"({"title": "not a list"})");
    EXPECT_TRUE(Notices().isEmpty());
    // Nothing was logged before this point in the test, so the one caption belongs to the object
    // served in place of a list.
    EXPECT_EQ(Logged(NoticesCaption), 1);
}

TEST_F(ApiClientTest, ABodyBeyondTheLimitIsAnInvalidDocument) {
    // Many notices up to the limit are read whole; one byte more is refused, whether the
    // server announces the length or not.
    std::string notices = "[";
    // An entry takes well under 100 bytes ("n0" makes 32), so the last one added and the closing
    // bracket still fit within the limit.
    for (int i = 0; notices.size() < Service::Api::HttpClient::MaxBodyBytes - 100; ++i)
        notices += (i ? ",{\"title\": \"n" : "{\"title\": \"n") + std::to_string(i) + "\", \"extra\": [1, 2]}";
    notices += "]";
    ServeJson("/notices.json", notices);
    const auto read = Notices();
    ASSERT_GT(read.size(), 50'000);
    // Titles count up from n0, so the last one matching the size shows that no entry was lost on
    // the way.
    EXPECT_EQ(read.back()->title(), "n" + QString::number(read.size() - 1));
    EXPECT_EQ(Logged(NoticesCaption), 0);

    Route tooLarge;
    // Valid JSON that is 12 bytes over the limit: 10 before the filler and 2 after it.
    tooLarge.body = R"({"desc": ")" + std::string(Service::Api::HttpClient::MaxBodyBytes, 'x') + R"("})";
    server_.Serve("/version.json", tooLarge);
    EXPECT_FALSE(Manifest().has_value());
    EXPECT_EQ(Logged(ManifestCaption), 1);
    // Cuts the body back to exactly one byte over the limit.
    tooLarge.body.resize(Service::Api::HttpClient::MaxBodyBytes + 1);
    tooLarge.announceLength = false;  // the length shows only as the body comes in
    server_.Serve("/notices.json", tooLarge);
    EXPECT_TRUE(Notices().isEmpty());
    EXPECT_EQ(Logged(NoticesCaption), 1);
}

TEST_F(ApiClientTest, TimeOutCutsAStallAndASlowTrickle) {
    // Short enough to keep the test quick; the fixture's destructor restores the default.
    Service::Api::HttpClient::Shared().SetTimeoutForTesting(std::chrono::milliseconds(600));
    Route stall;
    stall.fault = Route::Fault::Stall;
    server_.Serve("/version.json", stall);
    EXPECT_FALSE(Manifest().has_value());
    EXPECT_EQ(Logged(ManifestCaption), 1);

    Route trickle;
    // These 55 bytes at 40 ms each need about 2.2 s, far beyond the 600 ms allowed, yet no single
    // gap comes near it. A timeout that started afresh with each byte would let the body through.
    trickle.body = R"([{"title": "a notice that arrives one byte at a time"}])";
    trickle.fault = Route::Fault::Trickle;
    trickle.trickleInterval = std::chrono::milliseconds(40);
    server_.Serve("/notices.json", trickle);
    EXPECT_TRUE(Notices().isEmpty());
    EXPECT_EQ(Logged(NoticesCaption), 1);
}

TEST_F(ApiClientTest, TheCallersCancellationIsNotHandled) {
    Route stall;
    stall.fault = Route::Fault::Stall;
    server_.Serve("/version.json", stall);
    Tasks::CancellationTokenSource source;
    // The timer can fire only while Await runs the event loop, so it has to be set first. The
    // lambda holds a copy of the source, and cancelling the copy must reach the token taken from
    // the original.
    QTimer::singleShot(200, [source] { source.Cancel(); });
    EXPECT_THROW(tq::test::Await(ApiClient::GetVersionAsync(source.Token())), Tasks::OperationCanceledException);
    // The caller asked for the stop, so it is not reported as a failed fetch.
    EXPECT_EQ(Logged(ManifestCaption), 0);
}

TEST_F(ApiClientTest, DecodesByDeclaredCharsetOrByteOrderMark) {
    Route utf16;
    const std::u16string text = u"{\"desc\": \"d\u00e9j\u00e0\"}";
    // The size counts 16-bit units, hence the doubling to get bytes.
    utf16.body.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);  // little-endian, no BOM
    // The charset value is quoted, so the quotes must come off before the name is looked up.
    utf16.contentType = "application/json; charset=\"utf-16le\"";
    server_.Serve("/version.json", utf16);
    EXPECT_EQ(Manifest()->desc(), QString::fromUtf8("déjà"));

    Route bom;
    // No charset is set here; the mark must be dropped before parsing, since it is not part of the
    // JSON.
    bom.body = "\xEF\xBB\xBF{\"desc\": \"caf\xC3\xA9\"}";
    server_.Serve("/version.json", bom);
    EXPECT_EQ(Manifest()->desc(), QString::fromUtf8("café"));

    Route latin1;
    // A lone E9 byte is not valid UTF-8, so é can come only from honouring the declared charset.
    latin1.body = "{\"desc\": \"caf\xE9\"}";
    latin1.contentType = "application/json; charset=ISO-8859-1";
    server_.Serve("/version.json", latin1);
    EXPECT_EQ(Manifest()->desc(), QString::fromUtf8("café"));

    Route unknown;
    unknown.body = "{}";
    unknown.contentType = "application/json; charset=x-no-such-charset";
    server_.Serve("/version.json", unknown);
    // The body itself is valid, and the error reaches the caller instead of becoming an absent
    // manifest.
    EXPECT_THROW(Manifest(), Service::Api::UnknownCharsetException);
}

TEST_F(ApiClientTest, OnlyVerifiedHttpsIsSpoken) {
    ServeJson("/version.json", R"({"version": "1.0"})");
    qunsetenv("TQ_SITE_CA_FILE");  // the test authority is not trusted any more
    EXPECT_FALSE(Manifest().has_value());
    EXPECT_EQ(Logged(ManifestCaption), 1);

    // Restored so that the cases below fail because of their address and not the certificate.
    qputenv("TQ_SITE_CA_FILE", QByteArray::fromStdString(server_.CaFile()));
    // Same host and port as the working address; only the scheme differs.
    const QByteArray plain = QByteArray::fromStdString(server_.BaseUrl()).replace("https://", "http://");
    for (const QByteArray& address : {plain, QByteArray::fromStdString(server_.BaseUrl() + "/sub"),
                                      QByteArray("file:///etc/passwd")}) {
        SCOPED_TRACE(address.toStdString());
        logStart_ = QFile(Service::Logger::FilePath()).size();
        qputenv("TQ_SITE_URL", address);
        EXPECT_FALSE(Manifest().has_value());
        EXPECT_EQ(Logged(ManifestCaption), 1);
    }
}

TEST(SiteSettings, AddressAndAuthorityComeFromTheSettingsUnlessTheEnvironmentSaysOtherwise) {
    using Service::Api::SiteSettings;
    // This test has no fixture to prepare the environment, and a variable left set would hide the
    // stored settings.
    qunsetenv("TQ_SITE_URL");
    qunsetenv("TQ_SITE_CA_FILE");
    QSettings settings(QStringLiteral("TessalineQuillmere"), QStringLiteral("TessalineQuillmere"));
    // Values stored by an earlier run would otherwise replace the built-in defaults checked next.
    settings.clear();
    settings.sync();
    EXPECT_EQ(SiteSettings::Url(u"/version.json"), QStringLiteral("https://tessaline-quillmere.example/version.json"));
    EXPECT_TRUE(SiteSettings::ExtraCaFile().isEmpty());

    // The base ends in a slash and the path begins with one; the joined address must hold just one
    // between them.
    settings.setValue("Site/BaseUrl", "https://updates.example.org:8443/");
    settings.setValue("Site/ExtraCaFile", "/etc/tq/ca.pem");
    settings.sync();
    EXPECT_EQ(SiteSettings::Url(u"/notices.json"), QStringLiteral("https://updates.example.org:8443/notices.json"));
    EXPECT_EQ(SiteSettings::ExtraCaFile(), QStringLiteral("/etc/tq/ca.pem"));

    // The stored address is still in place, so this shows that the environment wins over it.
    qputenv("TQ_SITE_URL", "https://127.0.0.1:9");
    EXPECT_EQ(SiteSettings::Url(u"/changelog.html"), QStringLiteral("https://127.0.0.1:9/changelog.html"));
    qunsetenv("TQ_SITE_URL");
    // Leaves no stored address behind for later tests or runs.
    settings.clear();
}
