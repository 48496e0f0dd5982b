// Download and digest throughput on a 1 GiB file over loopback HTTPS, each against the
// command-line tool a user would reach for: our download layer against `curl`, our MD5
// against `md5sum`. The file is made once in the build tree and kept there. The machine
// may be busy with other work, so the two sides run in alternating rounds and the figures
// are medians: of each side's times, and of the ratios of the rounds' pairs.
// TQ_BENCH_ROUNDS sets the number of rounds (5 without it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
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

std::map<std::string, std::vector<double>> secondsByName;  // each round's time, in order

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

// Times `work` alone; the target of the previous round is removed before the clock starts.
template <typename Work>
void Measure(benchmark::State& state, const char* name, Work work) {
    for (auto _ : state) {
        QFile::remove(QString::fromStdString(TargetPath));
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        secondsByName[name].push_back(seconds);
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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Throughput ratio of ours against theirs: the median of the rounds' pairs, and the ratio
// of the two medians.
void PrintRatio(const char* ours, const char* theirs, double goal) {
    const std::vector<double>& a = secondsByName[ours];
    const std::vector<double>& b = secondsByName[theirs];
    if (a.empty() || a.size() != b.size())
        return;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size(); ++i)
        ratios.push_back(b[i] / a[i]);
    std::printf("%s %.3f s vs %s %.3f s (medians of %zu rounds): paired throughput ratio %.2f, ratio of medians "
                "%.2f (goal %.2f or better)\n",
                ours, Median(a), theirs, Median(b), a.size(), Median(ratios), Median(b) / Median(a), goal);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    MakeSourceFile();
    const int rounds = std::max(1, qEnvironmentVariableIntValue("TQ_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("TQ_BENCH_ROUNDS")
                                       : 5);
    const std::pair<const char*, void (*)(benchmark::State&)> pairs[][2] = {
        {{"download-ours", BM_DownloadOurLayer}, {"download-curl", BM_DownloadCurlCli}},
        {{"md5-ours", BM_Md5OurDigest}, {"md5-md5sum", BM_Md5sumCli}},
    };
    for (const auto& pair : pairs)
        for (int round = 1; round <= rounds; ++round)
            for (const auto& [name, function] : pair)
                benchmark::RegisterBenchmark((std::string(name) + "/round:" + std::to_string(round)).c_str(), function)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio("download-ours", "download-curl", 0.9);
    PrintRatio("md5-ours", "md5-md5sum", 0.95);
    QFile::remove(QString::fromStdString(TargetPath));
    return 0;
}
