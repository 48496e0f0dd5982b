// Whole rewrite time of many segments decoded side by side, against one after another
// as a conversation per segment (how every segment was rewritten before batching):
//   - a 40-segment paragraph;
//   - a 30-paragraph document of two or three segments each, the way the Word run asks
//     for it: every paragraph queued ahead, then read paragraph by paragraph.
// Both with the service's settings for level 2, at 2, 4 and 8 sequences side by side.
//
// On a benchmark model given as TQ_BENCH_GGUF=<path to a GGUF> whose answers never end
// early (tools/tiny-gguf's realistic one), so every answer is cut at kAnswerTokens (about a rewritten
// sentence) and both sides decode the same number of tokens. On the tiny model the
// answers end by themselves and both cases go through the rewriter itself.
// Rounds are interleaved and rotated; ratios are per round, medians printed, with the
// machine's load average before and after (timings on shared machines swing a lot).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include "ModelKit/EncryptedModelFile.h"
#include "ModelKit/LM.h"
#include "ModelKit/ParallelAnswers.h"
#include "ModelKit/SingleTurnConversation.h"
#include "Service/AIRewriter.h"
#include "Service/LMKitService.h"

using namespace TessalineQuillmere;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLevel = 2;
constexpr int kAnswerTokens = 48;

const QStringList kSentences{
    QStringLiteral("The committee approved the proposal after a long discussion about its costs."),
    QStringLiteral("Our team delivered the new release two weeks ahead of the planned date."),
    QStringLiteral("Customers reported that the updated interface is easier to use every day."),
    QStringLiteral("The report highlights several risks that need attention in the next quarter."),
    QStringLiteral("In addition, the budget for training was increased by fifteen percent."),
    QStringLiteral("Most participants agreed that remote work improved their overall focus."),
    QStringLiteral("The survey results will be shared with all departments by the end of May."),
};

QString Sentence(int i) { return kSentences[i % kSentences.size()] + QStringLiteral(" (%1)").arg(i); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

QString LoadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).section(' ', 0, 2) : QString();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

std::unique_ptr<ModelKit::SingleTurnConversation> Conversation(int answerTokens) {
    auto conversation = Service::LMKitService::CreateRewriteConversation(kLevel);
    if (answerTokens > 0)
        conversation->MaximumCompletionTokens = answerTokens;
    return conversation;
}

// One conversation per segment, one after another.
double Sequential(const QStringList& segments, int answerTokens) {
    const auto start = Clock::now();
    for (const QString& segment : segments) {
        auto conversation = Conversation(answerTokens);
        int pieces = 0;
        conversation->AfterTextCompletion.Add([&](const ModelKit::AfterTextCompletionEventArgs&) { ++pieces; });
        conversation->Submit(segment);
    }
    return Seconds(Clock::now() - start);
}

// All segments side by side, read in order on this thread's event loop as a stream does.
double SideBySide(const QStringList& segments, int answerTokens, int parallel) {
    return QCoro::waitFor([&]() -> QCoro::Task<double> {
        const auto start = Clock::now();
        const auto conversation = Conversation(answerTokens);
        ModelKit::ParallelAnswers answers(*conversation, segments, parallel, {});
        for (qsizetype i = 0; i < segments.size(); ++i) {
            ModelKit::ChannelReader<ModelKit::AnswerEvent> reader(answers.Claim(i));
            while (std::optional<ModelKit::AnswerEvent> event = co_await reader.ReadAsync({}))
                Q_UNUSED(event);
        }
        co_return Seconds(Clock::now() - start);
    }());
}

// Through the rewriter: each paragraph's segments rewritten in turn, all of them queued
// ahead first when `ahead` (the Word run's road).
double Rewrite(const QList<Models::SplitSegmentList>& paragraphs, bool queueAhead) {
    return QCoro::waitFor([&]() -> QCoro::Task<double> {
        Service::AIRewriter rewriter;
        const auto start = Clock::now();
        const auto ahead = queueAhead ? rewriter.RewriteAhead(kLevel, paragraphs, {}) : nullptr;
        for (const Models::SplitSegmentList& paragraph : paragraphs) {
            auto ignore = [](const QString&) {};
            co_await rewriter.RewriteSegmentsAsync(kLevel, paragraph, ignore, {});
        }
        co_return Seconds(Clock::now() - start);
    }());
}

void Compare(const QString& label, const QString& ggufPath, bool answersEnd, int rounds) {
    const QString packed =
        QStringLiteral("%1/batch-bench-%2.tqm").arg(QDir::tempPath()).arg(QCoreApplication::applicationPid());
    ModelKit::EncryptModelFile(ggufPath, packed, QStringLiteral("bench"));
    const bool loaded = Service::LMKitService::loadModel(packed, QStringLiteral("bench"), [](float) { return true; }).Success;
    QFile::remove(packed);
    if (!loaded) {
        std::printf("%s: the model did not load\n", qPrintable(label));
        return;
    }
    const std::shared_ptr<ModelKit::LM> model = Conversation(0)->Model();
    const int answerTokens = answersEnd ? 0 : kAnswerTokens;

    QStringList paragraph;
    Models::SplitSegmentList paragraphSegments;
    for (int i = 0; i < 40; ++i) {
        paragraph << Sentence(i);
        paragraphSegments.append({Sentence(i), i > 0, false});
    }
    QList<Models::SplitSegmentList> document;
    QStringList documentSegments;
    for (int p = 0, n = 0; p < 30; ++p) {
        Models::SplitSegmentList segments;
        for (int s = 0; s < 2 + p % 2; ++s, ++n) {
            segments.append({Sentence(n), s > 0, false});
            documentSegments << Sentence(n);
        }
        document.append(segments);
    }

    const int widths[] = {2, 4, 8};
    std::vector<double> textRatio[3], wordRatio[3], textSequential, wordSequential;
    std::printf("\n%s (answers %s), load average before: %s\n", qPrintable(label),
                answersEnd ? "end by themselves" : "cut at 48 tokens", qPrintable(LoadAverage()));
    for (int round = 0; round < rounds; ++round) {
        // Each round times every variant once, starting from a different one.
        std::vector<std::function<void()>> steps;
        double textAlone = 0, wordAlone = 0, textBatched[3] = {}, wordBatched[3] = {};
        steps.push_back([&] {
            textAlone = Sequential(paragraph, answerTokens);
            wordAlone = Sequential(documentSegments, answerTokens);
        });
        for (int w = 0; w < 3; ++w)
            steps.push_back([&, w] {
                model->SetParallelSequences(widths[w]);
                textBatched[w] = answersEnd ? Rewrite({paragraphSegments}, false)
                                            : SideBySide(paragraph, answerTokens, widths[w]);
                wordBatched[w] = answersEnd ? Rewrite(document, true)
                                            : SideBySide(documentSegments, answerTokens, widths[w]);
            });
        for (std::size_t i = 0; i < steps.size(); ++i)
            steps[(i + std::size_t(round)) % steps.size()]();
        textSequential.push_back(textAlone);
        wordSequential.push_back(wordAlone);
        for (int w = 0; w < 3; ++w) {
            textRatio[w].push_back(textBatched[w] / textAlone);
            wordRatio[w].push_back(wordBatched[w] / wordAlone);
        }
        std::printf("  round %d: one after another %.2f s (text), %.2f s (document); side by side 2/4/8: text %.2f "
                    "%.2f %.2f s, document %.2f %.2f %.2f s\n",
                    round + 1, textAlone, wordAlone, textBatched[0], textBatched[1], textBatched[2], wordBatched[0],
                    wordBatched[1], wordBatched[2]);
    }
    std::printf("  one after another, median: 40-segment text %.2f s, 30-paragraph document %.2f s\n",
                Median(textSequential), Median(wordSequential));
    for (int w = 0; w < 3; ++w)
        std::printf("  %d side by side: whole time / one after another, median: text %.3f, document %.3f\n",
                    widths[w], Median(textRatio[w]), Median(wordRatio[w]));
    std::printf("  load average after: %s\n", qPrintable(LoadAverage()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rounds show as they end
    const int rounds = qEnvironmentVariableIntValue("TQ_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("TQ_BENCH_ROUNDS") : 3;
    Compare(QStringLiteral("tiny model"), QStringLiteral(TQ_TINY_MODEL_DIR "/tiny-llama.gguf"), true, rounds);
    if (const QString other = qEnvironmentVariable("TQ_BENCH_GGUF"); !other.isEmpty())
        Compare(other, other, false, rounds);
    return 0;
}
