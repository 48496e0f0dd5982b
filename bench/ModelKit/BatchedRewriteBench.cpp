// Whole rewrite time of many segments decoded side by side, against one after another
// as a conversation per segment (how every segment was rewritten before batching):
//   - a 40-segment paragraph;
//   - a 30-paragraph document of two or three segments each, the way the Word run asks
//     for it: every paragraph queued ahead, then read paragraph by paragraph.
// Both with the service's settings for level 2, at 2, 4 and 8 sequences side by side.
// One after another is timed twice: at the thread counts the kit measures, and at the
// rule it used before (one thread per 50 M weights, at most half the logical CPUs, at
// most eight), which is how segments were rewritten before they were batched; the
// kept thread pool stays in both, so the second is if anything quicker than it was.
//
// On the realistic benchmark model (made by tools/tiny-gguf on first use; TQ_BENCH_GGUF
// names another) answers never end early, so every answer is cut at kAnswerTokens
// (about a rewritten sentence) and every variant decodes the same number of tokens. For
// scale, llama.cpp alone then decodes the same prompts and answer lengths with every
// segment in one batch: reading prompts and stepping many answers at once both cost
// arithmetic per token on a CPU, so no order of this work takes much less.
// On the tiny model the answers end by themselves and both cases go through the
// rewriter itself.
// Rounds are interleaved and rotated; ratios are per round, medians printed, with the
// machine's load average before and after (timings on shared machines swing a lot).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorotask.h>

#include <llama.h>

#include "BenchModel.h"
#include "ModelKit/Generation.h"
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

using Bench::Median;
using Bench::Seconds;

QString LoadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).section(' ', 0, 2) : QString();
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

// llama.cpp alone: the shared system prompt once, then as many segments as the context
// holds in one batch (every prompt read in one go, then all answers stepped together
// for `answerTokens` steps), on the thread counts the kit measured.
double WholeBatch(const ModelKit::LM& model, const QStringList& segments, int answerTokens) {
    const ModelKit::LM::Impl& impl = model.Internals();
    const auto conversation = Conversation(answerTokens);
    const ModelKit::GenerationSettings settings(*conversation, impl);
    std::vector<std::vector<llama_token>> prompts;
    for (const QString& segment : segments)
        prompts.push_back(ModelKit::PromptTokens(impl, settings, segment.toStdString()));
    std::size_t prefix = prompts[0].size() - 1, longest = 0;
    for (const auto& prompt : prompts) {
        prefix = std::min<std::size_t>(prefix, std::mismatch(prompt.begin(), prompt.end() - 1, prompts[0].begin()).first -
                                                   prompt.begin());
        longest = std::max(longest, prompt.size());
    }
    const int room = llama_model_n_ctx_train(impl.model) > 0 ? std::min(8192, llama_model_n_ctx_train(impl.model)) : 4096;
    const std::size_t wave =
        std::min<std::size_t>(prompts.size(), (std::size_t(room) - prefix) / (longest - prefix + std::size_t(answerTokens)));

    llama_context_params params = llama_context_default_params();
    params.n_ctx = uint32_t(room);
    params.n_batch = params.n_ubatch = 512;
    params.n_seq_max = uint32_t(wave + 1);
    params.kv_unified = true;
    params.n_threads = impl.pool->Threads().counts.generation;
    params.n_threads_batch = impl.pool->Threads().counts.batch;
    llama_context* context = llama_init_from_model(impl.model, params);
    llama_memory_t memory = llama_get_memory(context);
    llama_batch batch = llama_batch_init(int32_t(wave * longest), 0, 1);
    const auto add = [&](llama_token token, std::size_t position, std::size_t sequence, bool logits) {
        const int32_t i = batch.n_tokens++;
        batch.token[i] = token;
        batch.pos[i] = llama_pos(position);
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = llama_seq_id(sequence);
        batch.logits[i] = logits;
    };
    const auto decode = [&] {
        for (int32_t at = 0; at < batch.n_tokens; at += params.n_batch) {
            llama_batch part = batch;
            part.n_tokens = std::min<int32_t>(int32_t(params.n_batch), batch.n_tokens - at);
            part.token += at, part.pos += at, part.n_seq_id += at, part.seq_id += at, part.logits += at;
            llama_decode(context, part);
        }
    };

    const auto start = Clock::now();
    batch.n_tokens = 0;
    for (std::size_t i = 0; i < prefix; ++i)
        add(prompts[0][i], i, 0, false);
    decode();
    for (std::size_t first = 0; first < prompts.size(); first += wave) {
        const std::size_t count = std::min(wave, prompts.size() - first);
        batch.n_tokens = 0;
        for (std::size_t s = 1; s <= count; ++s) {
            const auto& prompt = prompts[first + s - 1];
            llama_memory_seq_cp(memory, 0, llama_seq_id(s), 0, llama_pos(prefix));
            for (std::size_t i = prefix; i < prompt.size(); ++i)
                add(prompt[i], i, s, i + 1 == prompt.size());
        }
        decode();
        for (int step = 1; step < answerTokens; ++step) {
            batch.n_tokens = 0;
            for (std::size_t s = 1; s <= count; ++s) {
                const auto& prompt = prompts[first + s - 1];
                add(prompt.back(), prompt.size() + std::size_t(step) - 1, s, true);
            }
            decode();
        }
        for (std::size_t s = 1; s <= count; ++s)
            llama_memory_seq_rm(memory, llama_seq_id(s), -1, -1);
    }
    const double seconds = Seconds(Clock::now() - start);
    llama_batch_free(batch);
    llama_free(context);
    return seconds;
}

// Through the rewriter: each paragraph's segments rewritten in turn, all of them queued
// ahead first when `ahead` (the Word run's road).
double Rewrite(const QList<Models::SplitSegmentList>& paragraphs, bool queueAhead) {
    return QCoro::waitFor([&]() -> QCoro::Task<double> {
        Service::AIRewriter rewriter;
        // The run's token: what it queues ahead is taken by its own rewrites only.
        const Tasks::CancellationTokenSource run;
        const auto start = Clock::now();
        const auto ahead = queueAhead ? rewriter.RewriteAhead(kLevel, paragraphs, run.Token()) : nullptr;
        for (const Models::SplitSegmentList& paragraph : paragraphs) {
            auto ignore = [](const QString&) {};
            co_await rewriter.RewriteSegmentsAsync(kLevel, paragraph, ignore, run.Token());
        }
        co_return Seconds(Clock::now() - start);
    }());
}

void Compare(const QString& label, const QString& ggufPath, bool answersEnd, int rounds) {
    if (!Bench::LoadThroughService(ggufPath).result.Success) {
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
    const ModelKit::ThreadChoice measured = model->Internals().pool->Threads();
    const ModelKit::ThreadChoice earlier = Bench::EarlierThreadRule(model->Internals().model);
    std::vector<double> textRatio[3], wordRatio[3], textEarlierRatio[3], wordEarlierRatio[3];
    std::vector<double> textSequential, wordSequential, textEarlier, wordEarlier, textWhole, wordWhole;
    std::printf("\n%s (answers %s), thread counts: measured %d/%d (generation/prompt), earlier rule %d; "
                "load average before: %s\n",
                qPrintable(label), answersEnd ? "end by themselves" : "cut at 48 tokens", measured.counts.generation,
                measured.counts.batch, earlier.counts.generation, qPrintable(LoadAverage()));
    for (int round = 0; round < rounds; ++round) {
        // Each round times every variant once, starting from a different one.
        std::vector<std::function<void()>> steps;
        double textAlone = 0, wordAlone = 0, textBefore = 0, wordBefore = 0, textBatched[3] = {}, wordBatched[3] = {};
        steps.push_back([&] {
            textAlone = Sequential(paragraph, answerTokens);
            wordAlone = Sequential(documentSegments, answerTokens);
        });
        steps.push_back([&] {
            Bench::UseThreads(*model, earlier);
            textBefore = Sequential(paragraph, answerTokens);
            wordBefore = Sequential(documentSegments, answerTokens);
            Bench::UseThreads(*model, measured);
        });
        for (int w = 0; w < 3; ++w)
            steps.push_back([&, w] {
                model->SetParallelSequences(widths[w]);
                textBatched[w] = answersEnd ? Rewrite({paragraphSegments}, false)
                                            : SideBySide(paragraph, answerTokens, widths[w]);
                wordBatched[w] = answersEnd ? Rewrite(document, true)
                                            : SideBySide(documentSegments, answerTokens, widths[w]);
            });
        if (!answersEnd)
            steps.push_back([&] {
                textWhole.push_back(WholeBatch(*model, paragraph, answerTokens));
                wordWhole.push_back(WholeBatch(*model, documentSegments, answerTokens));
            });
        for (std::size_t i = 0; i < steps.size(); ++i)
            steps[(i + std::size_t(round)) % steps.size()]();
        textSequential.push_back(textAlone);
        wordSequential.push_back(wordAlone);
        textEarlier.push_back(textBefore);
        wordEarlier.push_back(wordBefore);
        for (int w = 0; w < 3; ++w) {
            textRatio[w].push_back(textBatched[w] / textAlone);
            wordRatio[w].push_back(wordBatched[w] / wordAlone);
            textEarlierRatio[w].push_back(textBatched[w] / textBefore);
            wordEarlierRatio[w].push_back(wordBatched[w] / wordBefore);
        }
        std::printf("  round %d: one after another %.2f s (text), %.2f s (document), at the earlier rule %.2f s, "
                    "%.2f s; side by side 2/4/8: text %.2f %.2f %.2f s, document %.2f %.2f %.2f s\n",
                    round + 1, textAlone, wordAlone, textBefore, wordBefore, textBatched[0], textBatched[1],
                    textBatched[2], wordBatched[0], wordBatched[1], wordBatched[2]);
    }
    std::printf("  one after another, median: 40-segment text %.2f s, 30-paragraph document %.2f s; at the earlier "
                "rule %.2f s, %.2f s\n",
                Median(textSequential), Median(wordSequential), Median(textEarlier), Median(wordEarlier));
    std::printf("  whole time side by side / one after another, medians (at the measured counts; at the earlier "
                "rule):\n");
    for (int w = 0; w < 3; ++w)
        std::printf("    %d side by side: text %.3f, document %.3f; text %.3f, document %.3f\n", widths[w],
                    Median(textRatio[w]), Median(wordRatio[w]), Median(textEarlierRatio[w]),
                    Median(wordEarlierRatio[w]));
    if (!textWhole.empty())
        std::printf("  llama.cpp alone, every segment in one batch: text %.2f s, document %.2f s; / one after another "
                    "at the measured counts: text %.3f, document %.3f\n",
                    Median(textWhole), Median(wordWhole), Median(textWhole) / Median(textSequential),
                    Median(wordWhole) / Median(wordSequential));
    std::printf("  load average after: %s\n", qPrintable(LoadAverage()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rounds show as they end
    Bench::FlushPageCache();
    const int rounds = qEnvironmentVariableIntValue("TQ_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("TQ_BENCH_ROUNDS") : 3;
    Compare(QStringLiteral("tiny model"), QStringLiteral(TQ_TINY_MODEL_DIR "/tiny-llama.gguf"), true, rounds);
    QString other = qEnvironmentVariable("TQ_BENCH_GGUF");
    if (other.isEmpty())
        other = Bench::BenchModelPath();
    if (!other.isEmpty())
        Compare(QFileInfo(other).fileName(), other, false, rounds);
    return 0;
}
