// Analysis, extraction and save of a generated 20,000-paragraph document, and the same
// work done by python-docx for comparison (when python3-docx is installed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "BenchDocx.h"
#include "Service/WordBodyProcessor.h"
#include "Package/WordprocessingDocument.h"

using namespace TessalineQuillmere;
using Service::WordBodyProcessor;

namespace {

// DocumentXml writes whole groups of ten, so this should stay a multiple of ten: 20,001 would
// yield 20,010 paragraphs.
constexpr int ParagraphCount = 20000;

// The sentence is split over three runs with different formatting, so its text has to be joined
// across runs: n = 6 reads "The quick brown fox number 6 jumps over the lazy dog while the river
// keeps running." The number makes each text distinct, and xml:space keeps the blanks at the run
// edges.
std::string PlainParagraph(int n) {
    return "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>"
           "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">"
           "The quick brown fox number " + std::to_string(n) + " </w:t></w:r>"
           "<w:r><w:rPr><w:b/></w:rPr><w:t>jumps over</w:t></w:r>"
           "<w:r><w:t xml:space=\"preserve\"> the lazy dog while the river keeps running.</w:t></w:r></w:p>";
}

// Per ten paragraphs: a heading, a table of two cells, a hyperlink, a field, five plain.
std::string DocumentXml() {
    std::string body;
    for (int n = 0; n < ParagraphCount; n += 10) {
        body += "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Section " + std::to_string(n) +
                "</w:t></w:r></w:p>";
        body += "<w:tbl><w:tr><w:tc>" + PlainParagraph(n + 1) + "</w:tc><w:tc>" + PlainParagraph(n + 2) +
                "</w:tc></w:tr></w:tbl>";
        body += "<w:p><w:r><w:t xml:space=\"preserve\">See </w:t></w:r><w:hyperlink r:id=\"rId9\"><w:r><w:t>"
                "the reference manual</w:t></w:r></w:hyperlink><w:r><w:t xml:space=\"preserve\"> for details."
                "</w:t></w:r></w:p>";
        body += "<w:p><w:r><w:t xml:space=\"preserve\">Page </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/>"
                "</w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r><w:r><w:fldChar "
                "w:fldCharType=\"end\"/></w:r><w:r><w:t xml:space=\"preserve\"> of the long report.</w:t></w:r>"
                "</w:p>";
        for (int k = 5; k < 10; ++k)
            body += PlainParagraph(n + k);
    }
    return Bench::WordDocumentXml(body);
}

struct Fixture {
    QTemporaryDir folder;
    QString source;
    QString target;
    // Size in bytes of the unpacked main part, the yardstick for the memory figure in Compare.
    size_t xmlSize = 0;
    WordBodyProcessor::RewrittenTexts rewritten;

    Fixture() {
        source = folder.filePath("large.docx");
        target = folder.filePath("large_Tessaline-Quillmere-Rewritten.docx");
        const std::string document = DocumentXml();
        xmlSize = document.size();
        Bench::WriteDocx(source, document);
        for (const auto& paragraph : WordBodyProcessor::GetRewriteParagraphs(source))
            rewritten.insert(paragraph.Index, QString(paragraph.Text).replace("quick", "swift") + " indeed");
    }
};

// Built on the first call and then reused, so the benchmarks and Compare all work on the same
// document.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Unzipping and parsing the main part: the floor under every other figure.
void BM_OpenDocument(benchmark::State& state) {
    for (auto _ : state) {
        auto document = Package::WordprocessingDocument::OpenReadOnly(Shared().source);
        benchmark::DoNotOptimize(document.Body());
    }
}
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);

void BM_AnalyzeDocument(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(WordBodyProcessor::AnalyzeDocument(Shared().source));
}
BENCHMARK(BM_AnalyzeDocument)->Unit(benchmark::kMillisecond);

void BM_GetRewriteParagraphs(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(WordBodyProcessor::GetRewriteParagraphs(Shared().source));
}
BENCHMARK(BM_GetRewriteParagraphs)->Unit(benchmark::kMillisecond);

// Each pass uses the same source, texts and target path, so the work does not grow from one
// iteration to the next.
void BM_SaveRewrittenDocument(benchmark::State& state) {
    for (auto _ : state)
        WordBodyProcessor::SaveRewrittenDocument(Shared().source, Shared().target, Shared().rewritten, true);
}
BENCHMARK(BM_SaveRewrittenDocument)->Unit(benchmark::kMillisecond);

// Reads one figure from Linux's process status. The field must include its colon, since the number
// is parsed from right behind it: for "VmRSS:   5120 kB" the blanks are skipped and parsing stops
// at the unit, giving 5120. A missing field or file gives 0.
long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// Takes the fastest of three runs, as other load on the machine can only add time.
double SecondsOf(const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// One python-docx pass, best of three; negative when python3-docx is not there.
double PythonSeconds(const Fixture& fixture) {
    // The system interpreter comes first because a distribution's python3-docx package installs
    // for that one; another python3 on the path may not see it.
    const QString python = QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        QProcess process;
        process.start(python, {TQ_PYTHON_DOCX_SCRIPT, fixture.source, fixture.folder.filePath("python.docx")});
        // Covers a failed start, a run beyond five minutes and a script error alike. One failure
        // discards the earlier passes too, so a result always rests on three good ones.
        if (!process.waitForFinished(300000) || process.exitCode() != 0)
            return -1;
        // The figure is what the script prints, not the lifetime of the process measured from
        // here.
        const double seconds = process.readAllStandardOutput().trimmed().toDouble();
        best = best < 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

void Compare() {
    Fixture& fixture = Shared();
    const double save = SecondsOf(
        [&] { WordBodyProcessor::SaveRewrittenDocument(fixture.source, fixture.target, fixture.rewritten, true); });
    // Times the three steps as one unit, so the best of three is a complete run and not a sum of
    // separate bests.
    const double wholeRun = SecondsOf([&] {
        WordBodyProcessor::AnalyzeDocument(fixture.source);
        WordBodyProcessor::GetRewriteParagraphs(fixture.source);
        WordBodyProcessor::SaveRewrittenDocument(fixture.source, fixture.target, fixture.rewritten, true);
    });

    // Peak memory of one save, from a peak reset to the resident size before it.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Must be read after the reset and before the save. The temporary stream above closes at the
    // end of its statement, so the reset has already been written by now.
    const long before = StatusKilobytes("VmRSS:");
    WordBodyProcessor::SaveRewrittenDocument(fixture.source, fixture.target, fixture.rewritten, true);
    const long peak = StatusKilobytes("VmHWM:");

    std::printf("\n%d paragraphs, %zu KiB of document XML, %lld rewritten\n", ParagraphCount, fixture.xmlSize / 1024,
                static_cast<long long>(fixture.rewritten.size()));
    std::printf("save: %.1f ms; analysis + extraction + save: %.1f ms\n", save * 1000, wholeRun * 1000);
    // The difference is in KiB and the XML size in bytes, hence the 1024: 30,000 KiB over
    // 10,240,000 bytes prints 3.0.
    std::printf("peak memory of a save: %ld KiB above the resident size (%.1f x the document XML)\n",
                peak - before, (peak - before) * 1024.0 / fixture.xmlSize);
    const double python = PythonSeconds(fixture);
    if (python < 0) {
        std::printf("python-docx: not available (install python3-docx for the comparison)\n");
        return;
    }
    // Ratios above 1 mean python-docx is slower: 2.0 s against a save of 0.5 s prints 4.0.
    std::printf("python-docx pass: %.1f ms; it takes %.1f x our save and %.1f x our whole run\n", python * 1000,
                python / save, python / wholeRun);
}

}  // namespace

// The Qt application object comes first because the comparison runs a child process through
// QProcess. Compare follows the registered benchmarks and runs whatever filter was given to them,
// building the shared document itself if none of them did.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Compare();
    return 0;
}
