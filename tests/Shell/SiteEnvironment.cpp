/*
 * Starts one HTTPS test server on first use, publishes its address and certificate file through
 * environment variables, and sets the notices it answers with.
 */
#include "SiteEnvironment.h"

#include <QByteArray>

#include "support/TestSupport.h"

namespace tq::test {

HttpsTestServer& SiteEnvironment::Server() {
    // Nothing deletes it, so it stays up until the process ends.
    static HttpsTestServer* server = [] {
        auto* made = new HttpsTestServer(MakeTempDir("site").toStdString());
        qputenv("TQ_SITE_URL", QByteArray::fromStdString(made->BaseUrl()));
        qputenv("TQ_SITE_CA_FILE", QByteArray::fromStdString(made->CaFile()));
        return made;
    }();
    return *server;
}

void SiteEnvironment::ServeNotices(std::string json, int status) {
    Route route;
    route.status = status;
    route.body = std::move(json);
    Server().Serve("/notices.json", route);
}

}  // namespace tq::test
