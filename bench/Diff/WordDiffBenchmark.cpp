// Speed of the word count and the word-level diff, and of the same Compare inputs through the
// published JavaScript diff-match-patch (run by node in the same session), with the ratio.
//
// Shared machines swing a lot; read the figures as ratios taken in one run.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DiffMatchPatch/DiffMatchPatch.h"
#include "Util/EnglishWordDiff.h"

namespace {

using TessalineQuillmere::DiffMatchPatch::diff_match_patch;
using TessalineQuillmere::Util::EnglishWordDiff;

// The list is built once, on the first call, and every later call gets a reference to it. Words
// are split at single spaces, so each piece of the literal but the last ends in a space; without
// it two words would fuse. A doubled space would add an empty entry, and MakePair writes to
// word[0].
const std::vector<QString>& Vocabulary() {
    static const std::vector<QString> words = [] {
        const QString text = QStringLiteral(
            "the of and to in is was that for it as with be on not he by this are or his from at "
            "which but have an they you were her she there been one all we their has would when if "
            "so no will more can who out some other into its about than them these time could only "
            "new may first any like made over such our after most also did many before must through "
            "years where much your way well down should because each just those people how too "
            "little state good very make world still own see men work long here between both life "
            "being under never day same another know while last might great old year off come since "
            "against go came right used take three himself few house use during without again place "
            "around however home small found thought went say part once general high upon school "
            "every don't does got united left number course war until always away something fact "
            "though water less public put think almost hand enough far took head yet government "
            "system better set told nothing night end why called didn't eyes find going look asked "
            "later knew point next program city business give group toward young days let room "
            "president side social given present several order national possible rather second "
            "face per among form important often things looked early white case john become large "
            "big need four within felt children along saw best church ever least power development "
            "light thing seemed family interest want members mind country area others done turned "
            "although open problem sense really word certain kind began perhaps times it's today");
        std::vector<QString> list;
        for (const QString& word : text.split(u' '))
            list.push_back(word);
        return list;
    }();
    return words;
}

// An English-looking paragraph and a rewrite of it with `changes` of its words replaced,
// dropped or joined by a new word (about a third when asked for a realistic rewrite).
struct ParagraphPair {
    QString original;
    QString rewrite;
};

// Marks the positions to change first, then walks the words once and builds both texts from the
// same draws, so they differ only at marked positions. One generator feeds every choice in a fixed
// order: the same arguments give the same pair, and adding or moving a draw changes all text after
// it. `changes` must not exceed `words`.
ParagraphPair MakePair(int words, int changes, unsigned seed) {
    std::mt19937 random(seed);
    const auto& vocabulary = Vocabulary();
    const auto pick = [&] {
        return vocabulary[std::uniform_int_distribution<std::size_t>(0, vocabulary.size() - 1)(random)];
    };
    std::vector<bool> changed(static_cast<std::size_t>(words), false);
    for (int placed = 0; placed < changes;) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, changed.size() - 1)(random);
        // Only a fresh position counts, so exactly `changes` different words are marked; a
        // repeated draw is simply tried again.
        if (!changed[at]) {
            changed[at] = true;
            ++placed;
        }
    }
    ParagraphPair pair;
    int sentenceLength = 0;
    for (int i = 0; i < words; ++i) {
        QString word = pick();
        const bool opensSentence = sentenceLength == 0;
        if (opensSentence)
            word[0] = word[0].toUpper();
        // The length goes up on every word, but the draw is made only from the eighth word on. A
        // sentence therefore has at least eight words and then ends with a chance of one in ten
        // per word; only the end of the paragraph can cut it shorter.
        const bool closesSentence = ++sentenceLength >= 8 && std::uniform_int_distribution<int>(0, 9)(random) == 0;
        // The last word always gets a full stop, and the space after it lets paragraphs be joined
        // without fusing words.
        const QString separator = i + 1 == words || closesSentence ? QStringLiteral(". ")
            : std::uniform_int_distribution<int>(0, 11)(random) == 0 ? QStringLiteral(", ")
            : QStringLiteral(" ");
        if (closesSentence)
            sentenceLength = 0;
        pair.original += word + separator;
        if (!changed[static_cast<std::size_t>(i)]) {
            pair.rewrite += word + separator;
            continue;
        }
        // Of five outcomes one drops the word, one joins a second to it and three replace it. A
        // dropped word leaves its separator, so two can stand side by side. A replacement may draw
        // the same word again, so slightly fewer words than asked can really differ.
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0: pair.rewrite += separator; break;  // dropped
        case 1: pair.rewrite += word + QStringLiteral(" ") + pick() + separator; break;  // joined
        default: pair.rewrite += pick() + separator; break;  // replaced
        }
    }
    return pair;
}

// The seed depends on the size alone, so BM_Compare and CompareWithReference get identical texts.
// For 500 words that is 166 changes and seed 1500.
ParagraphPair RealisticPair(int words) { return MakePair(words, words / 3, 1000u + static_cast<unsigned>(words)); }

void BM_Compare(benchmark::State& state) {
    const ParagraphPair pair = RealisticPair(static_cast<int>(state.range(0)));
    const diff_match_patch dmp;
    for (auto _ : state)
        benchmark::DoNotOptimize(EnglishWordDiff::Compare(pair.original, pair.rewrite, dmp));
    state.counters["words"] = static_cast<double>(state.range(0));
}
// These runs are named BM_Compare/50 and so on, and CompareWithReference looks them up by that
// name; keep the sizes here and there the same.
BENCHMARK(BM_Compare)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// 5,000 words with more and more of them changed: the cost should grow no faster than the
// number of changes (the fitted complexity is printed after the runs).
void BM_CompareByChanges(benchmark::State& state) {
    // Marking takes its draws before the words do, so each change count also gets different
    // wording, at the same 5,000 words.
    const ParagraphPair pair = MakePair(5000, static_cast<int>(state.range(0)), 77u);
    const diff_match_patch dmp;
    for (auto _ : state)
        benchmark::DoNotOptimize(EnglishWordDiff::Compare(pair.original, pair.rewrite, dmp));
    // The fit runs over the number of changes, not the words. In the counter below, a call of 2 ms
    // with 100 changes shows as 20 us per change.
    state.SetComplexityN(state.range(0));
    // Seconds per change and call: flat would mean linear growth.
    state.counters["per_change"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// The steps between the ends are powers of two, not doublings of 25: 25, 32, 64, 128, 256, 512,
// 1024, 1600.
BENCHMARK(BM_CompareByChanges)->RangeMultiplier(2)->Range(25, 1600)->Complexity()->Unit(benchmark::kMicrosecond);

void BM_CountWords(benchmark::State& state) {
    QString text;
    for (unsigned seed = 1; text.size() < (1 << 20); ++seed)
        text += MakePair(5000, 0, seed).original;
    // Cuts to exactly 2^20 UTF-16 units, whatever length the last paragraph reached.
    text.truncate(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(EnglishWordDiff::CountWords(text));
    // A QChar takes two bytes, so each pass counts as 2 MiB.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_CountWords)->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps each run's real time, for the comparison with the reference.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Colours go only to a terminal; redirected output stays plain.
    RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates and the fitted complexity arrive as runs too, and are no single timing.
            // The time kept is per iteration, brought from the run's unit to nanoseconds: 250 us
            // becomes 250 * 1e9 / 1e6 = 250,000.
            if (run.run_type == Run::RT_Iteration)
                nanoseconds[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> nanoseconds;
};

// Times the same Compare inputs through the JavaScript library and prints both with the ratio.
void CompareWithReference(const std::map<std::string, double>& ours) {
    const std::vector<int> sizes{50, 500, 5000};
    const QString library = QStringLiteral(TQ_SOURCE_DIR "/third_party/diff-match-patch/index.js");
    const QString driver = QStringLiteral(TQ_SOURCE_DIR "/tests/Diff/reference-driver.js");
    QTemporaryDir folder;
    const QString casesPath = folder.filePath(QStringLiteral("cases.json"));
    nlohmann::json cases = nlohmann::json::array();
    for (const int words : sizes) {
        const ParagraphPair pair = RealisticPair(words);
        cases.push_back({"c", pair.original.toStdString(), pair.rewrite.toStdString()});
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // node starts.
    std::ofstream(casesPath.toStdString()) << cases.dump();

    QProcess node;
    node.start(QStringLiteral("node"), {driver, library, casesPath, QStringLiteral("--time")});
    // Waits at most ten minutes. A node that can't be started also ends up here as false, so the
    // benchmark still finishes normally.
    const bool ran = node.waitForFinished(600000) && node.exitStatus() == QProcess::NormalExit &&
                     node.exitCode() == 0;
    const QStringList theirs = QString::fromUtf8(node.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Results are matched to sizes by position, so one line per size is required; any other count
    // would pair times with the wrong size.
    if (!ran || theirs.size() != static_cast<qsizetype>(sizes.size())) {
        std::printf("\nReference not timed (needs node and scripts/fetch-diff-reference.sh): %s\n",
                    node.readAllStandardError().constData());
        return;
    }
    std::printf("\nCompare against the JavaScript reference (diff-match-patch 1.0.5 under node)\n");
    std::printf("%8s %14s %18s %8s\n", "words", "ours (us)", "reference (us)", "ratio");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto found = ours.find("BM_Compare/" + std::to_string(sizes[i]));
        const double reference = theirs[static_cast<qsizetype>(i)].toDouble();
        // A size left out by a benchmark filter has no time of ours and gets no row.
        if (found == ours.end())
            continue;
        // Both times are taken as nanoseconds and shown in microseconds. Above 1 means ours is
        // faster: 100,000 against 400,000 prints 100.0, 400.0 and 4.0x.
        std::printf("%8d %14.1f %18.1f %7.1fx\n", sizes[i], found->second / 1e3, reference / 1e3,
                    reference / found->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Takes the library's own flags out of argv, so what is left over can be reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the runs, which fill the map.
    CompareWithReference(reporter.nanoseconds);
    benchmark::Shutdown();
    return 0;
}
