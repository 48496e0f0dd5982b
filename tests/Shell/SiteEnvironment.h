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
};

}  // namespace tq::test
