#pragma once

#include <memory>
#include <string>

#include "HttpsTestServer.h"

namespace tq::test {

// The loopback web site that every view model of this binary talks to: the main view
// model asks it for notices as soon as it is made.
class SiteEnvironment {
public:
    static HttpsTestServer& Server();
    static void ServeNotices(std::string json, int status = 200);

    // Two notices: what the registry's main view model reads, whichever test makes it first.
    static constexpr const char* SampleNotices =
        R"([{"type": "system", "title": "Maintenance tonight", "content": "The site is down from 22:00 to 23:00.", "time": "2026-12-20"},
            {"type": "Version Update", "title": "Version 1.2", "content": "Faster rewriting on long documents.", "time": ""}])";
};

}  // namespace tq::test
