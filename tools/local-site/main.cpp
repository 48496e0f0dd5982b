// tq-local-site FOLDER [PORT]
//
// Serves every file of FOLDER (the manifest "version.json", "notices.json",
// "changelog.html" and the packed model) at "/<file name>" over HTTPS on 127.0.0.1, with
// a certificate authority made at start. It prints the CA file and the two settings that
// point the program at it, then serves until interrupted.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "HttpsTestServer.h"

namespace {

std::string ContentType(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    if (extension == ".json")
        return "application/json; charset=utf-8";
    if (extension == ".html")
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || !std::filesystem::is_directory(argv[1])) {
        std::fprintf(stderr, "usage: %s FOLDER [PORT]   (serves FOLDER on https://127.0.0.1:PORT, default 8443)\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    const int port = argc == 3 ? std::atoi(argv[2]) : 8443;
    const std::filesystem::path certificates = std::filesystem::temp_directory_path() / "tq-local-site";
    std::filesystem::create_directories(certificates);

    // Block the stop signals before the server's threads start, so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        tq::test::HttpsTestServer server(certificates.string(), port);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            tq::test::Route route;
            route.file = entry.path().string();
            route.contentType = ContentType(entry.path());
            server.Serve("/" + entry.path().filename().string(), route);
            std::printf("serving %s\n", server.Url("/" + entry.path().filename().string()).c_str());
        }
        std::printf("CA file: %s\n", server.CaFile().c_str());
        std::printf("Point the program at this site with:\n  TQ_SITE_URL=%s TQ_SITE_CA_FILE=%s\n",
                    server.BaseUrl().c_str(), server.CaFile().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq-local-site: %s\n", e.what());
        return 1;
    }
    return 0;
}
