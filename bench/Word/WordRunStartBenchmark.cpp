// How long a Word run takes from Rewrite to its first streamed piece, against the analysis of
// the same document, and how much memory a run holds, on the Word page's real services (the
// in-process segmentation step and the rewriter on the tiny test model).
//
// Every measurement runs in a process of its own (this program started again with --child),
// so one size's heap never weighs on another's; the sizes take turns over the rounds and
// the medians are reported. Usage: WordRunStartBenchmark [rounds] [paragraphs...]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchDocx.h"
#include "Service/LMKitService.h"
#include "UiKit/Mvvm/AsyncRelayCommand.h"
#include "ViewModels/WordRewriteViewModel.h"

using namespace TessalineQuillmere;

namespace {

const int DefaultSizes[] = {1000, 50000, 170000};
constexpr int DefaultRounds = 3;
// How long a run streams after its first piece before it is stopped.
constexpr int StreamMilliseconds = 1500;

// Per twenty paragraphs a heading and nineteen of one to three sentences, about 180 bytes of
// XML each, as in a long report.
std::string DocumentXml(int paragraphs) {
    static const char* const sentences[] = {
        "The committee reviewed the figures for the quarter. ",
        "Revenue rose slightly while costs held steady across the regions. ",
        "Further work is planned before the next meeting. ",
    };
    std::string body;
    body.reserve(std::size_t(paragraphs) * 190);
    for (int n = 0; n < paragraphs; ++n) {
        if (n % 20 == 0) {
            body += "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Section " + std::to_string(n / 20 + 1) +
                    "</w:t></w:r></w:p>";
            continue;
        }
        std::string text = "Item " + std::to_string(n) + ": ";
        for (int s = 0; s <= n % 3; ++s)
            text += sentences[(n + s) % 3];
        text.pop_back();
        body += "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
    }
    return Bench::WordDocumentXml(body);
}

long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Returns freed heap to the system and starts a new peak at the resident size of now.
long ResetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKilobytes("VmRSS:");
}

// Runs the event loop until `done` holds (checked whenever the page notifies, and every
// millisecond) or the limit passes; false on the limit.
bool SpinUntil(ViewModels::WordRewriteViewModel& vm, const std::function<bool()>& done, int limitMs = 600000) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    const auto watch = QObject::connect(&vm, &UiKit::ObservableObject::PropertyChanged, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    QObject::disconnect(watch);
    return done();
}

void Pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures {
    double analysisSeconds = 0;
    double firstPieceSeconds = 0;
    double extractedSeconds = 0;  // Rewrite to "Contacting the server..."
    double segmentedSeconds = 0;  // Rewrite to the first "Rewriting section"
    long xmlKib = 0;
    long analysisPeakKib = 0;  // above the resident size before the analysis
    long runPeakKib = 0;       // above the resident size before the first run, over two runs
    long afterStopsKib = 0;    // resident after the second stop, above that before the first run
    long contextKib = 0;       // the peak of a short run before: the model's working memory
    long growthKib = 0;        // the runs' highest resident size above the analysis's
};

// Rewrites a short document to its end, with every sequence of a batch busy, so that the
// model's working memory (its caches and buffers, the same for any document) is there
// before the measured runs, as after any earlier run; returns its peak.
long WarmUp(const QString& folder, const ViewModels::WordRewriteViewModel::Services& services) {
    const QString path = folder + "/warm-up.docx";
    std::string body;
    for (int n = 0; n < 40; ++n)
        body += "<w:p><w:r><w:t>A short paragraph number " + std::to_string(n) +
                " to rewrite first. It has a second sentence.</w:t></w:r></w:p>";
    Bench::WriteDocx(path, Bench::WordDocumentXml(body));
    const long before = ResetPeak();
    ViewModels::WordRewriteViewModel vm(services);
    vm.SetSelectedFilePath(path);
    vm.RewriteAllCommand()->Execute();
    SpinUntil(vm, [&] { return !vm.IsRewriteBusy(); });
    return StatusKilobytes("VmHWM:") - before;
}

// One document analysed as the picker has it analysed, then rewritten twice and stopped each
// time after it streamed for a while.
int Child(int paragraphs) {
    QTemporaryDir folder;
    const QString source = folder.filePath("report.docx");
    const std::string xml = DocumentXml(paragraphs);
    if (!Bench::WriteDocx(source, xml))
        return 2;
    const QString models = QStringLiteral(TQ_TINY_MODEL_DIR);
    QFile keyFile(models + "/tiny-llama.key");
    keyFile.open(QIODevice::ReadOnly);
    if (!Service::LMKitService::loadModel(models + "/tiny-llama.tqm", QString::fromUtf8(keyFile.readLine()).trimmed(),
                                          [](float) { return true; })
             .Success)
        return 3;

    ViewModels::WordRewriteViewModel::Services services;
    services.OpenFileLocation = [](QString) -> QCoro::Task<> { co_return; };
    Figures figures;
    figures.contextKib = WarmUp(folder.path(), services);
    ViewModels::WordRewriteViewModel vm(services);
    bool streamed = false;
    vm.RewriteChunkReceived.Add([&](QString) { streamed = true; });
    QElapsedTimer clock;
    double* step = nullptr;  // the step of the first run whose end the status line shows next
    QObject::connect(&vm, &UiKit::ObservableObject::PropertyChanged, [&](const UiKit::PropertyChangedEventArgs& args) {
        if (!step || args.PropertyName() != "CurrentRewriteStatus")
            return;
        if (vm.CurrentRewriteStatus() == "Contacting the server...") {
            figures.extractedSeconds = clock.nsecsElapsed() / 1e9;
            step = &figures.segmentedSeconds;
        } else if (vm.CurrentRewriteStatus().startsWith("Rewriting section")) {
            *step = clock.nsecsElapsed() / 1e9;
            step = nullptr;
        }
    });

    figures.xmlKib = long(xml.size() / 1024);
    long before = ResetPeak();
    clock.start();
    vm.SetSelectedFilePath(source);
    vm.SetHasFile(true);
    vm.UploadedFileCommand()->Execute();
    if (!SpinUntil(vm, [&] { return !vm.IsAnalyzing(); }))
        return 4;
    figures.analysisSeconds = clock.nsecsElapsed() / 1e9;
    const long analysisHighest = StatusKilobytes("VmHWM:");
    figures.analysisPeakKib = analysisHighest - before;

    before = ResetPeak();
    for (int run = 0; run < 2; ++run) {
        streamed = false;
        step = run == 0 ? &figures.extractedSeconds : nullptr;
        clock.restart();
        vm.RewriteAllCommand()->Execute();
        if (!SpinUntil(vm, [&] { return streamed; }))
            return 5;
        if (run == 0)
            figures.firstPieceSeconds = clock.nsecsElapsed() / 1e9;
        Pause(StreamMilliseconds);
        vm.RewriteAllCommand()->Execute();  // stop
        if (!SpinUntil(vm, [&] { return !vm.IsRewriteBusy(); }))
            return 6;
    }
    figures.runPeakKib = StatusKilobytes("VmHWM:") - before;
    figures.growthKib = StatusKilobytes("VmHWM:") - analysisHighest;
    Pause(2000);  // work that a stop ends on the thread pool winds down
    malloc_trim(0);
    figures.afterStopsKib = StatusKilobytes("VmRSS:") - before;

    std::printf("%.6f %.6f %ld %ld %ld %ld %ld %.6f %.6f %ld\n", figures.analysisSeconds, figures.firstPieceSeconds,
                figures.xmlKib, figures.analysisPeakKib, figures.runPeakKib, figures.afterStopsKib, figures.contextKib,
                figures.extractedSeconds, figures.segmentedSeconds, figures.growthKib);
    std::fflush(stdout);
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Parent(const QString& self, int rounds, const std::vector<int>& sizes) {
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.insert(name, home.path());
    environment.insert("TQ_SITE_URL", "https://127.0.0.1:9");
    environment.insert("QT_QPA_PLATFORM", "offscreen");

    std::map<int, std::vector<std::vector<double>>> samples;  // size -> figure -> rounds
    for (int round = 0; round < rounds; ++round) {
        for (const int size : sizes) {
            QProcess child;
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(self, {"--child", QString::number(size)});
            if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                std::fprintf(stderr, "the measurement of %d paragraphs failed (exit %d)\n", size, child.exitCode());
                return 1;
            }
            const QStringList values = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(' ');
            auto& figures = samples[size];
            figures.resize(std::size_t(values.size()));
            for (qsizetype i = 0; i < values.size(); ++i)
                figures[std::size_t(i)].push_back(values[i].toDouble());
            std::fprintf(stderr, "round %d, %d paragraphs: %s\n", round + 1, size,
                         qPrintable(values.join(' ')));
        }
    }

    std::printf("\nMedians of %d interleaved rounds on the tiny test model (%d ms of streaming per run)\n\n", rounds,
                StreamMilliseconds);
    std::printf("%10s %8s | %9s %9s %9s %9s %6s | %9s %9s %9s %9s %9s\n", "paragraphs", "XML KiB", "analysis",
                "extracted", "segmented", "1st piece", "ratio", "analysis", "run", "growth", "growth/XML", "stopped");
    for (const int size : sizes) {
        const auto& f = samples[size];
        const double analysis = Median(f[0]), first = Median(f[1]), xml = Median(f[2]);
        const double analysisPeak = Median(f[3]), runPeak = Median(f[4]), after = Median(f[5]);
        const double extracted = Median(f[7]), segmented = Median(f[8]), growth = Median(f[9]);
        std::printf("%10d %8.0f | %7.0fms %7.0fms %7.0fms %7.0fms %6.2f | %9.0f %9.0f %9.0f %10.2f %9.0f\n", size, xml,
                    analysis * 1000, extracted * 1000, segmented * 1000, first * 1000, first / analysis, analysisPeak,
                    runPeak, growth, growth / xml, after);
    }
    std::printf("\nTimes from Rewrite: the paragraphs extracted, segmented and queued (the first paragraph starts),\n"
                "the first streamed piece; ratio = 1st piece / analysis of the same document.\n"
                "Memory in KiB: the analysis's peak above the resident size before it; the peak of two stopped runs\n"
                "above the resident size after the analysis; growth = the runs' highest resident size above the\n"
                "analysis's (goal: at most twice the XML); stopped = resident size after the second stop above that\n"
                "before the first run. The model's working memory, made by a 40-paragraph run before, is not in\n"
                "these figures: %.0f KiB.\n",
                Median(samples[sizes.front()][6]));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") {
        QApplication application(argc, argv);
        return Child(std::stoi(argv[2]));
    }
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::stoi(argv[1])) : DefaultRounds;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty())
        sizes.assign(std::begin(DefaultSizes), std::end(DefaultSizes));
    return Parent(QCoreApplication::applicationFilePath(), rounds, sizes);
}
