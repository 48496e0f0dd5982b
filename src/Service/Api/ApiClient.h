#pragma once

#include <optional>

#include <QList>
#include <qcoro/qcorotask.h>

#include "Models/AnnouncementInfo.h"
#include "Models/VersionInfo.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Service::Api {

// Reads the web site's two documents, parsing them on the thread pool. A network, HTTP or
// JSON problem, a body over HttpClient::MaxBodyBytes and the time-out are logged once and
// end in an empty result; only a cancellation that the caller's own token asks for, and an
// undecodable charset, leave as errors.
class ApiClient {
public:
    ApiClient() = delete;

    // "/version.json": the manifest, or absent after a failure or for the literal null.
    static QCoro::Task<std::optional<Models::VersionInfo>> GetVersionAsync(Tasks::CancellationToken token = {});

    // "/notices.json": the notices, empty after a failure or for the literal null.
    static QCoro::Task<QList<std::optional<Models::AnnouncementInfo>>> GetAnnouncementsAsync(
        Tasks::CancellationToken token = {});
};

}  // namespace TessalineQuillmere::Service::Api
