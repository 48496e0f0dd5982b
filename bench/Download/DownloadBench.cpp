// Download and digest throughput on a 1 GiB file over loopback HTTPS, each against the
// command-line tool a user would reach for: our download layer against `curl`, our MD5
// against `md5sum`. The file is made once in the build tree and kept there.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include "Downloader/DownloadService.h"
#include "Downloader/FileDigest.h"
#include "HttpsTestServer.h"

using namespace TessalineQuillmere;

namespace {

constexpr std::uint64_t FileSize = 1ull << 30;
const std::string DataDir = TQ_BENCH_DATA_DIR;
const std::string SourcePath = DataDir + "/source-1GiB.bin";
const std::string TargetPath = DataDir + "/target-1GiB.bin";

std::map<std::string, double> secondsByName;  // best time of each benchmark

void MakeSourceFile() {
    QDir().mkpath(QString::fromStdString(DataDir));
    if (QFile(QString::fromStdString(SourcePath)).size() == static_cast<qint64>(FileSize))
        return;
    std::ofstream out(SourcePath, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t written = 0; written < FileSize; written += block.size() * 8) {
        for (auto& word : block)
            word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

tq::test::HttpsTestServer& Server() {
    static tq::test::HttpsTestServer server(DataDir);
    static const bool served = [] {
        tq::test::Route route;
        route.file = SourcePath;
        route.contentType = "application/octet-stream";
        server.Serve("/model.lmke", route);
        return true;
    }();
    (void)served;
    return server;
}

template <typename Work>
void Measure(benchmark::State& state, const char* name, Work work) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        auto [it, inserted] = secondsByName.emplace(name, seconds);
        if (!inserted)
            it->second = std::min(it->second, seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize));
}

void RunCommand(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

void BM_DownloadOurLayer(benchmark::State& state) {
    Downloader::DownloadConfiguration configuration;
    configuration.ParallelDownload = true;
    configuration.ChunkCount = 8;
    configuration.RequestConfiguration.ExtraCaFile = QString::fromStdString(Server().CaFile());
    Measure(state, "download-ours", [&] {
        QFile::remove(QString::fromStdString(TargetPath));
        Downloader::DownloadService service(configuration);
        bool ok = false;
        QObject::connect(&service, &Downloader::DownloadService::DownloadFileCompleted, &service,
                         [&ok](const Downloader::AsyncCompletedEventArgs& e) { ok = !e.Error && !e.Cancelled; },
                         Qt::DirectConnection);
        QCoro::waitFor(service.DownloadFileTaskAsync(QString::fromStdString(Server().Url("/model.lmke")),
                                                     QString::fromStdString(TargetPath)));
        if (!ok)
            state.SkipWithError("download failed");
    });
}

void BM_DownloadCurlCli(benchmark::State& state) {
    Measure(state, "download-curl", [] {
        RunCommand("curl -sS --fail --cacert '" + Server().CaFile() + "' -o '" + TargetPath + "' '" +
                   Server().Url("/model.lmke") + "'");
    });
}

void BM_Md5OurDigest(benchmark::State& state) {
    Measure(state, "md5-ours", [] { benchmark::DoNotOptimize(Downloader::Md5HexOfFile(SourcePath)); });
}

void BM_Md5sumCli(benchmark::State& state) {
    Measure(state, "md5-md5sum", [] { RunCommand("md5sum '" + SourcePath + "' > /dev/null"); });
}

}  // namespace

BENCHMARK(BM_DownloadOurLayer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DownloadCurlCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5OurDigest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5sumCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    MakeSourceFile();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto ratio = [](const char* ours, const char* theirs) {
        if (!secondsByName.count(ours) || !secondsByName.count(theirs))
            return;
        std::printf("%s vs %s: throughput ratio %.2f (goal 0.9 or better)\n", ours, theirs,
                    secondsByName[theirs] / secondsByName[ours]);
    };
    ratio("download-ours", "download-curl");
    ratio("md5-ours", "md5-md5sum");
    QFile::remove(QString::fromStdString(TargetPath));
    return 0;
}
