/*
 * Runs a small HTTPS server on the loopback address whose routes can misbehave on request, and a
 * plain TCP port that only counts connections. The server makes its own certificate, writes it to
 * a file for clients to trust, and starts an accept thread that gives each connection a thread of
 * its own. Such a thread reads one request head after another, records it, copies the matching
 * route under lock_ and builds the answer from that copy. lock_ also guards the recorded requests
 * and the list of connections. Shutdown relies on order: raise the flag, wake whatever blocks,
 * then join.
 */
#include "HttpsTestServer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tq::test {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("test server: " + what);
}

// Adds one extension, given in OpenSSL's configuration text form. The certificate stands as both
// issuer and subject, as it signs itself. The "hash" key identifier is computed from the public
// key, so the key must be set before this is called.
void AddExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        Fail("certificate extension");
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed authority for 127.0.0.1, valid for a day; its certificate is both the
// server's and the one the client trusts.
SSL_CTX* MakeContext(const std::string& caFile) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* certificate = X509_new();
    if (!key || !certificate)
        Fail("key generation");
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    // Taken from the clock, so certificates made in different seconds carry different serial
    // numbers.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(time(nullptr)));
    // Starting an hour in the past keeps the certificate valid at once, even if the clocks differ
    // a little.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tessaline-Quillmere test site"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-issued, so it can act as its own
    // trust anchor.
    X509_set_issuer_name(certificate, name);
    AddExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    // Clients that connect by address compare it with this entry; the common name would not match
    // 127.0.0.1.
    AddExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1");
    AddExtension(certificate, NID_subject_key_identifier, "hash");
    // The signature covers all fields and extensions, so anything added to the certificate has to
    // go in above this call.
    if (!X509_sign(certificate, key, EVP_sha256()))
        Fail("signing");

    // Only the certificate is written; the private key stays in memory.
    FILE* out = std::fopen(caFile.c_str(), "w");
    if (!out)
        Fail("cannot write " + caFile);
    PEM_write_X509(out, certificate);
    std::fclose(out);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate(context, certificate) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)
        Fail("TLS context");
    // The context has taken its own references to the certificate and key, so ours can be dropped.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return context;
}

std::string Lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "bytes=a-b" or "bytes=a-" against a body of `total` bytes: the inclusive range, or
// nothing when the header is not a satisfiable single range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseRange(const std::string& header, std::uint64_t total) {
    unsigned long long first = 0, last = 0;
    // The form with both ends is tried first; "bytes=200-" converts only one number and falls
    // through to the second attempt. With a total of 1000, "bytes=200-5000" becomes 200 to 999 and
    // "bytes=1000-" gives nothing. An empty body satisfies no range, so total - 1 is never
    // computed from zero.
    if (std::sscanf(header.c_str(), "bytes=%llu-%llu", &first, &last) == 2) {
        if (first > last || first >= total)
            return std::nullopt;
        return std::pair<std::uint64_t, std::uint64_t>{first, std::min<std::uint64_t>(last, total - 1)};
    }
    if (std::sscanf(header.c_str(), "bytes=%llu-", &first) == 1 && first < total)
        return std::pair<std::uint64_t, std::uint64_t>{first, total - 1};
    return std::nullopt;
}

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// A listening socket on 127.0.0.1:`port` (any free port for 0); `bound` receives the port.
int ListenOnLoopback(int port, int& bound) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Lets a fixed port be bound again soon after an earlier server on it has closed, while old
    // connections still linger in the kernel.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0)
        Fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    socklen_t length = sizeof address;
    // For port 0 the kernel picks the number, so the real one has to be read back after binding.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    return listener;
}

// The validators a static web server gives a file: an ETag of its time and size, and
// its time as the Last-Modified date.
void AddFileValidators(const struct stat& info, std::string& etag,
                       std::vector<std::pair<std::string, std::string>>& headers) {
    char tag[64];
    // The quotes are part of an ETag's value. A time of 16 and a size of 255 give "10-ff", so
    // changing either one changes the tag.
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_mtime),
                  static_cast<unsigned long long>(info.st_size));
    etag = tag;
    char date[64];
    std::tm utc{};
    // The reentrant form is used because several connection threads may get here at once.
    gmtime_r(&info.st_mtime, &utc);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    headers.emplace_back("Last-Modified", date);
}

}  // namespace

// The state of one client, shared by the server's list and the thread that serves it. A socket of
// -1 means that it has been closed.
struct HttpsTestServer::Connection {
    int socket = -1;
    SSL* ssl = nullptr;
    std::string pending;  // bytes read past the current request's head

    // Sends everything or reports failure. SSL_write takes an int length, so large buffers go out
    // in pieces of at most 1 MiB.
    bool WriteAll(const char* data, size_t size) {
        while (size > 0) {
            const int written = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

    // The next request head (up to the blank line), or nothing when the peer has gone.
    std::optional<std::string> ReadHead() {
        char buffer[16384];
        for (;;) {
            const size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                // Keeps the line break of the last header line, so each line in the head ends the
                // same way for the parser. The blank line is dropped with the erase below, and any
                // bytes after it stay for the next call.
                std::string head = pending.substr(0, end + 2);
                pending.erase(0, end + 4);
                return head;
            }
            // An orderly close and an error look the same here: both end the connection.
            const int read = SSL_read(ssl, buffer, sizeof buffer);
            if (read <= 0)
                return std::nullopt;
            pending.append(buffer, static_cast<size_t>(read));
        }
    }
};

HttpsTestServer::HttpsTestServer(const std::string& certificateFolder, int port) : caFile_(certificateFolder + "/ca.pem") {
    // The context must exist before Listen, whose accept thread hands it to the connection
    // threads.
    sslContext_ = MakeContext(caFile_);
    Listen(port);
}

HttpsTestServer::HttpsTestServer(std::string caFile, void* sslContext, int port)
    : caFile_(std::move(caFile)), sslContext_(sslContext) {
    // Both servers free the context in their destructors, so the second one takes a reference of
    // its own.
    SSL_CTX_up_ref(static_cast<SSL_CTX*>(sslContext_));
    Listen(port);
}

// The new server presents the same certificate, so a client that trusts this server's file can
// also follow a redirect there.
std::unique_ptr<HttpsTestServer> HttpsTestServer::OnAnotherPort() const {
    return std::unique_ptr<HttpsTestServer>(new HttpsTestServer(caFile_, sslContext_, 0));
}

void HttpsTestServer::Listen(int port) {
    // A client that hangs up mid-body must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The port is known before the thread starts and before the constructor returns, so callers
    // can build addresses from it straight away.
    listener_ = ListenOnLoopback(port, port_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock because the stalled connections test it under the same lock;
        // otherwise one could check the flag, miss the wake-up and sleep on for good.
        stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    // Once the accept thread has ended, no connection or thread can be added, so both lists are
    // final from here on.
    acceptor_.join();
    {
        // Shutting a socket down wakes a thread blocked in reading or writing. The descriptor is
        // left for that thread to close.
        std::lock_guard guard(lock_);
        for (const auto& connection : connections_)
            if (connection->socket >= 0)
                ::shutdown(connection->socket, SHUT_RDWR);
    }
    // Frees the connections that are stalled on purpose, which wait on this condition and not on
    // their socket.
    stopped_.notify_all();
    // Joined without the lock, since each thread takes lock_ once more on its way out.
    for (std::thread& thread : threads_)
        thread.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
}

void HttpsTestServer::Serve(const std::string& path, Route route) {
    std::lock_guard guard(lock_);
    // Replaces any earlier route for the path, including its fault counters. Answers already under
    // way go on with their own copy.
    routes_[path] = std::move(route);
}

std::vector<ReceivedRequest> HttpsTestServer::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void HttpsTestServer::ClearRequests() {
    std::lock_guard guard(lock_);
    requests_.clear();
}

void HttpsTestServer::AcceptLoop() {
    while (!stopping_) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept goes back to the loop test, which ends the thread once the destructor
        // has raised the flag.
        if (socket < 0)
            continue;
        if (stopping_) {
            ::close(socket);
            break;
        }
        const int yes = 1;
        // Sends small writes at once, so that bytes trickled one by one are not gathered into
        // larger packets.
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        // The connection and its thread are listed under one lock, and both stay listed until the
        // server is destroyed.
        std::lock_guard guard(lock_);
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { ServeConnection(connection); });
    }
}

// Serves one client until it leaves, a fault ends the connection or the server stops. Every way
// out of the loop leads to the clean-up at the end.
void HttpsTestServer::ServeConnection(std::shared_ptr<Connection> connection) {
    connection->ssl = SSL_new(static_cast<SSL_CTX*>(sslContext_));
    SSL_set_fd(connection->ssl, connection->socket);
    // After a failed handshake the loop is skipped, so nothing is recorded for a client that
    // refuses the certificate.
    bool open = SSL_accept(connection->ssl) == 1;
    while (open && !stopping_) {
        const std::optional<std::string> head = connection->ReadHead();
        if (!head)
            break;
        ReceivedRequest request;
        std::map<std::string, std::string> headers;
        {
            size_t lineEnd = head->find("\r\n");
            // The widths in the format are one less than the buffers, leaving room for the
            // terminating zero.
            char method[16] = {}, target[2048] = {};
            std::sscanf(head->substr(0, lineEnd).c_str(), "%15s %2047s", method, target);
            request.method = method;
            request.path = target;
            // lineEnd stands on the break before the next header line, so each turn reads from
            // there to the following break. "Range: bytes=0-9" is stored as "range" with the value
            // "bytes=0-9". Lines without a colon or a value are skipped, and a repeated name keeps
            // its last value.
            while (lineEnd != std::string::npos && lineEnd + 2 < head->size()) {
                const size_t next = head->find("\r\n", lineEnd + 2);
                const std::string line = head->substr(lineEnd + 2, next - lineEnd - 2);
                const size_t colon = line.find(':');
                const size_t value = colon == std::string::npos ? colon : line.find_first_not_of(' ', colon + 1);
                if (value != std::string::npos)
                    headers[Lower(line.substr(0, colon))] = line.substr(value);
                lineEnd = next;
            }
            request.range = headers.count("range") ? headers["range"] : "";
            request.ifRange = headers.count("if-range") ? headers["if-range"] : "";
        }

        Route route;
        bool faulty = false;
        {
            std::lock_guard guard(lock_);
            // Recorded before the lookup, so requests for unknown paths are listed too.
            requests_.push_back(request);
            const auto found = routes_.find(request.path);
            if (found == routes_.end()) {
                route.status = 404;
                route.body = "not found";
                route.contentType = "text/plain";
            } else {
                Route& stored = found->second;
                // faultAfter lets that many requests through first, then faultTimes says how many
                // fail. With 2 and 1, the first two requests are answered normally, the third is
                // faulty and the fourth is normal again. A negative faultTimes is never counted
                // down, so the fault stays.
                faulty = stored.fault != Route::Fault::None && stored.faultTimes != 0 && stored.faultAfter == 0;
                if (stored.faultAfter > 0)
                    --stored.faultAfter;
                else if (faulty && stored.faultTimes > 0)
                    --stored.faultTimes;
                // Copied so that the slow part below runs without the lock and may change the
                // route freely.
                route = stored;
            }
        }

        if (faulty && route.fault == Route::Fault::Stall) {
            // Nothing is sent at all. Waiting releases lock_, so other connections carry on
            // meanwhile.
            std::unique_lock wait(lock_);
            stopped_.wait(wait, [this] { return stopping_.load(); });
            break;
        }

        // Only this answer carries the new body and tag; the stored route is unchanged. A client
        // resuming with the old tag in If-Range then counts as stale and gets the whole body.
        if (faulty && route.fault == Route::Fault::NewVersion) {
            route.body = route.newBody;
            route.etag = route.newEtag;
        }
        if (faulty && route.fault == Route::Fault::Redirect) {
            route.status = route.redirectStatus;
            route.body = "<a href=\"" + route.location + "\">Moved</a>";  // as web servers say it
            route.contentType = "text/html";
            // An empty file name makes the short body above the answer, and clearing the tag keeps
            // the target's ETag off the redirect.
            route.file.clear();
            route.etag.clear();
            route.headers = {{"Location", route.location}};
        }
        int file = -1;
        // A claimed size stands in for a large body without holding one in memory; a file set on
        // the route overrides both.
        std::uint64_t total = route.claimedSize > 0 ? route.claimedSize : route.body.size();
        if (!route.file.empty()) {
            file = ::open(route.file.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            fstat(file, &info);
            total = static_cast<std::uint64_t>(info.st_size);
            // A tag set on the route wins, and in that case no Last-Modified is derived from the
            // file either.
            if (route.etag.empty())
                AddFileValidators(info, route.etag, route.headers);
        }
        if (!route.etag.empty())
            route.headers.emplace_back("ETag", route.etag);
        // A validator that no longer matches asks for the whole of the current file.
        bool current = false;
        for (const auto& [name, value] : route.headers)
            current = current || ((Lower(name) == "etag" || Lower(name) == "last-modified") && value == request.ifRange);
        // Without an If-Range header nothing is stale, and a route that does not honour it serves
        // the range whatever the validator says.
        const bool stale = route.honoursIfRange && !request.ifRange.empty() && !current;
        std::uint64_t first = 0, last = total == 0 ? 0 : total - 1;
        int status = route.status;
        std::string extra;
        // Ranges apply to plain 200 routes only. The WholeBody fault skips this block, so the
        // client asks for a part and gets a 200 with everything.
        if (status == 200 && route.ranges && !(faulty && route.fault == Route::Fault::WholeBody)) {
            extra += "Accept-Ranges: bytes\r\n";
            if (!request.range.empty() && !stale) {
                const auto range = ParseRange(request.range, total);
                if (!range) {
                    status = 416;
                    extra += "Content-Range: bytes */" + std::to_string(total) + "\r\n";
                    // Leaves the 416 without a body; the real size has already gone into the
                    // header above.
                    total = 0;
                } else {
                    status = 206;
                    std::tie(first, last) = *range;
                    // The fault claims one byte too many: a part of a 1000-byte body is labelled
                    // as being out of 1001.
                    const std::uint64_t declared =
                        faulty && route.fault == Route::Fault::WrongContentRange ? total + 1 : total;
                    extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                             std::to_string(declared) + "\r\n";
                }
            }
        }
        // Both ends are inclusive, so 200 to 299 is 100 bytes. An empty body needs its own case,
        // because 0 - 0 + 1 would announce one byte.
        const std::uint64_t length = status == 416 || total == 0 ? 0 : last - first + 1;
        for (const auto& [name, value] : route.headers)
            extra += name + ": " + value + "\r\n";
        // When the length is not announced, the client can only tell the end of the body by the
        // connection closing, which the break at the end of the loop brings about.
        std::string response = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" +
                               "Content-Type: " + route.contentType + "\r\n" +
                               (route.announceLength ? "Content-Length: " + std::to_string(length)
                                                     : std::string("Connection: close")) +
                               "\r\n" + extra + "\r\n";
        if (faulty && route.fault == Route::Fault::TrickleHead) {
            // Sends the head one byte at a time with a pause after each, and checks the flag so
            // that shutdown need not wait for the rest.
            for (std::size_t i = 0; open && i < response.size() && !stopping_; ++i) {
                open = connection->WriteAll(response.data() + i, 1);
                std::this_thread::sleep_for(route.trickleInterval);
            }
        } else {
            open = connection->WriteAll(response.data(), response.size());
        }

        // The head has already promised length bytes; a lower limit leaves the client short of
        // them. With length 1000 and dropAfter 300, it gets 300 bytes.
        std::uint64_t limit = length;
        const bool cut = faulty && (route.fault == Route::Fault::Drop || route.fault == Route::Fault::StallAfter);
        if (cut)
            limit = std::min(length, route.dropAfter);
        const bool trickle = faulty && route.fault == Route::Fault::Trickle;
        std::vector<char> block(256 * 1024);
        // A HEAD request gets the same headers, Content-Length included, but no body.
        for (std::uint64_t sent = 0; open && sent < limit && request.method != "HEAD" && !stopping_;) {
            const size_t size = trickle ? 1 : static_cast<size_t>(std::min<std::uint64_t>(block.size(), limit - sent));
            if (file >= 0) {
                // Reads at an explicit offset that includes the start of the range. Getting fewer
                // bytes than asked, as when the file has shrunk, ends the connection.
                if (::pread(file, block.data(), size, static_cast<off_t>(first + sent)) != static_cast<ssize_t>(size))
                    open = false;
            } else if (first + sent + size <= route.body.size()) {
                std::copy_n(route.body.data() + first + sent, size, block.data());
            } else {
                std::fill_n(block.data(), size, '\0');  // beyond the body of a claimed size
            }
            open = open && connection->WriteAll(block.data(), size);
            sent += size;
            bodyBytesSent_ += size;
            if (trickle)
                std::this_thread::sleep_for(route.trickleInterval);
        }
        if (file >= 0)
            ::close(file);
        if (cut && route.fault == Route::Fault::StallAfter) {
            // Keeps the connection open with the rest of the body owing, so the client sees
            // silence and not a hang-up.
            std::unique_lock wait(lock_);
            stopped_.wait(wait, [this] { return stopping_.load(); });
        }
        if (cut || !route.announceLength)
            break;  // a dropped, truncated or unannounced response ends the connection
    }
    SSL_shutdown(connection->ssl);
    SSL_free(connection->ssl);
    // The same lock as the destructor's walk over the connections, which therefore finds either an
    // open socket or -1.
    std::lock_guard guard(lock_);
    ::close(connection->socket);
    connection->socket = -1;  // the destructor must not shut down a reused descriptor
}

// Accepts on a free loopback port and closes each connection at once, without reading or writing,
// so only the count shows that a client came.
PlainHttpPort::PlainHttpPort() {
    listener_ = ListenOnLoopback(0, port_);
    acceptor_ = std::thread([this] {
        for (;;) {
            const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Any failed accept ends this thread, including the one the destructor causes by
            // shutting the listener down.
            if (socket < 0)
                return;  // shut down
            ++connections_;
            ::close(socket);
        }
    });
}

PlainHttpPort::~PlainHttpPort() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown has to come first, as the thread sits in accept. The descriptor is closed only
    // after the join, so its number cannot be reused while the thread may still accept on it.
    acceptor_.join();
    ::close(listener_);
}

}  // namespace tq::test
