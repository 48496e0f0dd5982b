#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tq::test {

// What the server does with one path. Faults apply to `faultTimes` responses of the path
// (all of them when negative) after the first `faultAfter`, then the path behaves.
struct Route {
    enum class Fault {
        None,
        Stall,              // read the request, never answer
        Drop,               // send `dropAfter` body bytes of the response, then close
        StallAfter,         // send `dropAfter` body bytes, then hold the connection silently
        Trickle,            // send the body one byte per `trickleInterval`
        WrongContentRange,  // answer a range with a Content-Range whose total is off by one
        WholeBody,          // answer a range request with 200 and the whole body
        TrickleHead,        // send the response head one byte per `trickleInterval`
        NewVersion,         // the file changed: serve `newBody` under the ETag `newEtag`
        Redirect,           // answer `redirectStatus` with Location: `location`
    };

    int status = 200;
    std::string body;  // the body, or
    std::string file;  // a file to serve (read as it is sent, for large bodies)
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
    bool ranges = true;  // false: a Range header is ignored and the whole body comes with 200
    Fault fault = Fault::None;
    std::uint64_t dropAfter = 0;
    int faultTimes = -1;
    int faultAfter = 0;
    std::chrono::milliseconds trickleInterval{50};
    std::string etag;             // sent as ETag when set; an If-Range that differs gets the whole body
    bool honoursIfRange = true;   // false: If-Range is ignored, as by a server that does not know it
    std::string newBody, newEtag;  // for NewVersion
    std::uint64_t claimedSize = 0;  // when set: the size the headers claim, the body being zeros
    bool announceLength = true;     // false: no Content-Length; the body ends when the connection closes
    std::string location;           // for Redirect
    int redirectStatus = 302;
};

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string range;  // the Range header as sent, empty when there was none
    std::string ifRange;
};

// An HTTPS/1.1 server on 127.0.0.1 with a certificate made when it starts, for tests,
// benchmarks and the local demo site. One thread per connection, keep-alive, single
// byte ranges. Unknown paths answer 404. A file route is served as a static web server
// serves files: with an ETag and a Last-Modified date made from the file's time and size.
class HttpsTestServer {
public:
    // `certificateFolder` receives "ca.pem", the certificate to trust. Port 0 takes any
    // free port.
    explicit HttpsTestServer(const std::string& certificateFolder, int port = 0);
    ~HttpsTestServer();
    // A second server on another port with this one's certificate, so that the same CA
    // file trusts both (another host, as far as a client can tell).
    std::unique_ptr<HttpsTestServer> OnAnotherPort() const;
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return BaseUrl() + path; }
    const std::string& CaFile() const { return caFile_; }

    void Serve(const std::string& path, Route route);
    std::vector<ReceivedRequest> Requests() const;
    void ClearRequests();
    // Body bytes sent so far, over all connections.
    std::uint64_t BodyBytesSent() const { return bodyBytesSent_; }

private:
    HttpsTestServer(std::string caFile, void* sslContext, int port);
    void Listen(int port);
    struct Connection;
    void AcceptLoop();
    void ServeConnection(std::shared_ptr<Connection> connection);

    std::string caFile_;
    int listener_ = -1;
    int port_ = 0;
    void* sslContext_ = nullptr;  // SSL_CTX, kept out of this header
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> bodyBytesSent_{0};
    mutable std::mutex lock_;
    std::condition_variable stopped_;
    std::map<std::string, Route> routes_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A plain-HTTP port on 127.0.0.1 that only counts the connections made to it and closes
// them: proof that nothing was sent in the clear.
class PlainHttpPort {
public:
    PlainHttpPort();
    ~PlainHttpPort();
    PlainHttpPort(const PlainHttpPort&) = delete;
    PlainHttpPort& operator=(const PlainHttpPort&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int Connections() const { return connections_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

}  // namespace tq::test
