#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <future>
#include <thread>

#include <QStringList>
#include <QTest>
#include <qcoro/qcorotask.h>

#include "ModelKit/Generation.h"
#include "ModelKit/LM.h"
#include "ModelKit/LMImpl.h"
#include "ModelKit/ParallelAnswers.h"
#include "ModelKit/SingleTurnConversation.h"
#include "ModelKit/TinyModelFiles.h"
#include "support/Await.h"

using namespace TessalineQuillmere;
using namespace TessalineQuillmere::ModelKit;

namespace {

using tq::test::TinyModel;

// Temperature 0 (greedy): every step takes the most likely token. Temperature 1 with a
// fixed seed: every answer's sampler draws the same numbers. Either way an answer depends
// only on its own prompt and on the arithmetic.
std::unique_ptr<SingleTurnConversation> Sampling(float temperature, int maxTokens,
                                                 std::shared_ptr<LM> model = TinyModel()) {
    auto conversation = std::make_unique<SingleTurnConversation>(std::move(model));
    conversation->SystemPrompt = QStringLiteral("Paraphrase the following text.");
    conversation->SamplingMode.Temperature = temperature;
    conversation->SamplingMode.TopK = 100;
    conversation->SamplingMode.Seed = 11;
    conversation->MaximumCompletionTokens = maxTokens;
    return conversation;
}

std::unique_ptr<SingleTurnConversation> Greedy(int maxTokens, std::shared_ptr<LM> model = TinyModel()) {
    return Sampling(0.0f, maxTokens, std::move(model));
}

struct Answer {
    QString text;
    std::optional<AnswerEvent::Kind> end;  // none: the answer was complete
    std::exception_ptr failure;
};

// Reads the answers one after another, as the service does: the first streams while the
// others are decoded alongside and wait in their channels.
QCoro::Task<std::vector<Answer>> ReadInOrder(ParallelAnswers& answers, qsizetype count,
                                             std::function<void(qsizetype, const QString&)> onPiece = {}) {
    std::vector<Answer> read;
    for (qsizetype i = 0; i < count; ++i) {
        ChannelReader<AnswerEvent> reader(answers.Claim(i));
        Answer answer;
        while (std::optional<AnswerEvent> event = co_await reader.ReadAsync({})) {
            if (event->kind == AnswerEvent::Kind::Piece) {
                answer.text += event->text;
                if (onPiece)
                    onPiece(i, event->text);
            } else {
                answer.end = event->kind;
                answer.failure = event->failure;
            }
        }
        read.push_back(answer);
    }
    co_return read;
}

// Where two texts part, for the failure message.
QString Divergence(const QString& batched, const QString& alone) {
    qsizetype at = 0;
    while (at < batched.size() && at < alone.size() && batched[at] == alone[at])
        ++at;
    return QStringLiteral("differ from character %1: batched \"%2\" alone \"%3\"")
        .arg(at)
        .arg(batched.mid(at, 30), alone.mid(at, 30));
}

const QStringList kPrompts{
    QStringLiteral("The committee approved the budget after a long debate."),
    QStringLiteral("Rain is expected over the weekend, with clear skies on Monday."),
    QStringLiteral("She opened the window and listened to the birds."),
    QStringLiteral("Our quarterly results exceeded every forecast."),
    QStringLiteral("The bridge was closed for repairs until further notice."),
    QStringLiteral("He learned to play the violin at the age of forty."),
    QStringLiteral("Fresh bread smells better than anything else in the morning."),
    QStringLiteral("The museum will reopen its east wing next spring."),
    QStringLiteral("Several volunteers cleaned the beach on Saturday."),
};

qsizetype SharedLength(const QString& a, const QString& b) {
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return at;
}

std::vector<Answer> DecodeSideBySide(float temperature, const QStringList& prompts, int parallel) {
    const auto settings = Sampling(temperature, 40);
    ParallelAnswers answers(*settings, prompts, parallel, {});
    return QCoro::waitFor(ReadInOrder(answers, prompts.size()));
}

QStringList DecodeAlone(float temperature, const QStringList& prompts) {
    QStringList answers;
    for (const QString& prompt : prompts)
        answers << Sampling(temperature, 40)->Submit(prompt).Completion;
    return answers;
}

// About 150 tokens each: four of them with their answers overflow the tiny model's
// 512-position cache, so answers nobody reads yet are dropped and started again later.
QStringList LongPrompts() {
    QStringList prompts;
    for (const QString& prompt : kPrompts.mid(0, 6))
        prompts << (prompt + QLatin1Char(' ')).repeated(12).trimmed();
    return prompts;
}

// Greedy answers match their single-sequence answers exactly, at every width.
TEST(ParallelAnswersTest, EachAnswerIsTheAnswerOfItsOwnPromptInPromptOrder) {
    ASSERT_NE(TinyModel(), nullptr);
    struct Case {
        float temperature;
        int parallel;
        QStringList prompts;
    };
    const Case cases[] = {{0.0f, 1, kPrompts}, {0.0f, 2, kPrompts}, {0.0f, 4, kPrompts}, {0.0f, 8, kPrompts},
                          {0.0f, 4, LongPrompts()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "temperature " << c.temperature << ", " << c.parallel
                                        << " side by side, prompt " << c.prompts[0].size() << " characters");
        const std::vector<Answer> batched = DecodeSideBySide(c.temperature, c.prompts, c.parallel);
        const QStringList alone = DecodeAlone(c.temperature, c.prompts);
        ASSERT_EQ(batched.size(), std::size_t(c.prompts.size()));
        for (qsizetype i = 0; i < c.prompts.size(); ++i) {
            const Answer& answer = batched[std::size_t(i)];
            EXPECT_FALSE(answer.end.has_value()) << "answer " << i;
            EXPECT_EQ(answer.text, alone[i]) << "answer " << i << " " << Divergence(answer.text, alone[i]).toStdString();
        }
    }
}

TEST(ParallelAnswersTest, SampledAnswersSideBySideFollowTheirOwnPromptUntilRoundingTipsADraw) {
    // The prompt is decoded in other chunks (the shared system prompt apart, several rows
    // per step), which take other matrix kernels and summation orders, so logits differ in
    // their last bits; a seeded draw that falls near the boundary between two tokens can
    // then pick the other one, and the answer goes its own way from there. It still
    // follows its own prompt's answer, never another's.
    for (const QStringList& prompts : {kPrompts, LongPrompts()}) {
        for (const int parallel : {1, 4}) {
            SCOPED_TRACE(testing::Message() << parallel << " side by side, prompt " << prompts[0].size());
            const std::vector<Answer> batched = DecodeSideBySide(1.0f, prompts, parallel);
            const QStringList alone = DecodeAlone(1.0f, prompts);
            for (qsizetype i = 0; i < prompts.size(); ++i) {
                const QString& text = batched[std::size_t(i)].text;
                const qsizetype own = SharedLength(text, alone[i]);
                for (qsizetype j = 0; j < prompts.size(); ++j)
                    if (j != i)
                        EXPECT_GE(own, SharedLength(text, alone[j])) << "answer " << i << " against " << j;
            }
        }
    }
}

TEST(ParallelAnswersTest, AFailedAnswerFailsAloneAndTheOthersAreUntouched) {
    const QStringList prompts{kPrompts[0], QStringLiteral("far too many words ").repeated(200), kPrompts[1]};
    const auto settings = Greedy(24);
    ParallelAnswers answers(*settings, prompts, 4, {});
    const std::vector<Answer> batched = QCoro::waitFor(ReadInOrder(answers, prompts.size()));
    EXPECT_EQ(batched[1].end, AnswerEvent::Kind::Failed);
    EXPECT_TRUE(batched[1].text.isEmpty());
    EXPECT_THROW(std::rethrow_exception(batched[1].failure), std::runtime_error);
    EXPECT_EQ(batched[0].text, Greedy(24)->Submit(prompts[0]).Completion);
    EXPECT_EQ(batched[2].text, Greedy(24)->Submit(prompts[2]).Completion);
    EXPECT_FALSE(batched[0].end || batched[2].end);
}

TEST(ParallelAnswersTest, CancellingStopsEverySequenceAndTheContextServesTheNextBatch) {
    Tasks::CancellationTokenSource source;
    const auto settings = Sampling(1.0f, 40);
    QStringList many;
    for (int round = 0; round < 20; ++round)
        many << kPrompts;
    ParallelAnswers answers(*settings, many, 4, source.Token());
    int piecesAfterCancel = 0;
    const std::vector<Answer> batched =
        QCoro::waitFor(ReadInOrder(answers, many.size(), [&](qsizetype, const QString&) {
            if (source.IsCancellationRequested())
                ++piecesAfterCancel;
            source.Cancel();
        }));
    // The stop comes at the first piece read, long before the last of 180 answers has
    // started; it ends every answer still queued or running at once.
    ASSERT_EQ(batched.size(), std::size_t(many.size()));
    EXPECT_EQ(batched.back().end, AnswerEvent::Kind::Canceled);
    for (const Answer& answer : batched)
        EXPECT_TRUE(!answer.end || answer.end == AnswerEvent::Kind::Canceled);
    // What still came had been decoded before the stop: a few answers' worth at most, of
    // the thousands of pieces the whole batch would have made.
    EXPECT_LT(piecesAfterCancel, 8 * 40);

    // Greedy, so that the next batch on the same context can be held to the single answer.
    const auto greedy = Greedy(40);
    ParallelAnswers next(*greedy, kPrompts.mid(0, 2), 4, {});
    const std::vector<Answer> after = QCoro::waitFor(ReadInOrder(next, 2));
    EXPECT_FALSE(after[1].end.has_value());
    EXPECT_EQ(after[1].text, Greedy(40)->Submit(kPrompts[1]).Completion);
}

// Fails the decodes that `fails` picks, for as long as it lives.
class DecodeFaults {
public:
    explicit DecodeFaults(std::function<bool(const llama_batch&)> fails) { SetDecodeFault(std::move(fails)); }
    ~DecodeFaults() { SetDecodeFault({}); }
    DecodeFaults(const DecodeFaults&) = delete;
    DecodeFaults& operator=(const DecodeFaults&) = delete;
};

// Batches of one sequence's tokens (llama_batch_get_one) carry no positions or ids.
int Sequences(const llama_batch& batch) {
    if (!batch.seq_id)
        return 1;
    std::set<llama_seq_id> ids;
    for (int32_t i = 0; i < batch.n_tokens; ++i)
        ids.insert(batch.seq_id[i][0]);
    return int(ids.size());
}

TEST(ParallelAnswersTest, AnAnswerOfAFailedDecodeIsTriedAgainAndFailsOnlyWhenItFailsAlone) {
    ASSERT_NE(TinyModel(), nullptr);
    const QStringList prompts = kPrompts.mid(0, 6);
    const QStringList alone = DecodeAlone(0.0f, prompts);
    // One prompt no other shares at some position: the decode that feeds it can be told apart.
    const auto settings = Greedy(40);
    const GenerationSettings generation(*settings, TinyModel()->Internals());
    const std::size_t poisoned = 3;
    std::vector<std::vector<llama_token>> tokens;
    for (const QString& prompt : prompts)
        tokens.push_back(PromptTokens(TinyModel()->Internals(), generation, prompt.toStdString()));
    std::optional<std::pair<llama_pos, llama_token>> mark;
    for (std::size_t at = tokens[poisoned].size(); at-- > 0 && !mark;) {
        const bool own = std::all_of(tokens.begin(), tokens.end(), [&](const auto& other) {
            return &other == &tokens[poisoned] || at >= other.size() || other[at] != tokens[poisoned][at];
        });
        if (own)
            mark.emplace(llama_pos(at), tokens[poisoned][at]);
    }
    ASSERT_TRUE(mark.has_value());

    std::atomic<int> decodes{0};
    struct Case {
        const char* what;
        std::function<bool(const llama_batch&)> fails;
        std::optional<std::size_t> failing;  // the one answer that cannot be decoded
    };
    const Case cases[] = {
        {"one step of several answers fails once",
         [&](const llama_batch& batch) { return Sequences(batch) > 2 && decodes++ == 4; }, std::nullopt},
        {"every step of several answers fails", [](const llama_batch& batch) { return Sequences(batch) > 1; },
         std::nullopt},
        {"every step that feeds one prompt fails",
         [&](const llama_batch& batch) {
             for (int32_t i = 0; batch.pos && i < batch.n_tokens; ++i)
                 if (batch.pos[i] == mark->first && batch.token[i] == mark->second && batch.seq_id[i][0] != 0)
                     return true;
             return false;
         },
         poisoned},
    };
    // With a limit ahead an answer tried again goes back behind the reader's window, and its
    // prompt is read in anew when it starts again.
    for (const int ahead : {0, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (ahead ? ", with a limit ahead" : ""));
            decodes = 0;
            std::atomic<int> failed{0};
            std::vector<Answer> batched;
            {
                const DecodeFaults faults([&](const llama_batch& batch) { return c.fails(batch) && ++failed > 0; });
                ParallelAnswers answers(*settings, prompts, 4, {}, ahead);
                batched = QCoro::waitFor(ReadInOrder(answers, prompts.size()));
            }
            EXPECT_GT(failed, 0);
            ASSERT_EQ(batched.size(), std::size_t(prompts.size()));
            for (std::size_t i = 0; i < batched.size(); ++i) {
                if (c.failing == i) {
                    EXPECT_EQ(batched[i].end, AnswerEvent::Kind::Failed);
                    continue;
                }
                EXPECT_FALSE(batched[i].end.has_value()) << "answer " << i;
                EXPECT_EQ(batched[i].text, alone[qsizetype(i)])
                    << "answer " << i << " " << Divergence(batched[i].text, alone[qsizetype(i)]).toStdString();
            }
        }
    }
}

// A Word run queues every paragraph of its document: with a limit ahead, only a window past
// the answer being read is decoded (and read in), the rest waits for the reader, and every
// answer is still the one the whole list decoded at once gives. A stop ends the waiting ones.
TEST(ParallelAnswersTest, WithALimitAheadOnlyAWindowPastTheReaderIsDecoded) {
    QStringList many;
    for (int round = 0; round < 6; ++round)
        many << kPrompts;
    const auto settings = Greedy(8);
    ParallelAnswers whole(*settings, many, 2, {});
    const std::vector<Answer> expected = QCoro::waitFor(ReadInOrder(whole, many.size()));

    Tasks::CancellationTokenSource source;
    ParallelAnswers windowed(*settings, many, 2, source.Token(), 3);
    const std::vector<Answer> first = QCoro::waitFor(ReadInOrder(windowed, 1));
    // The one read and the three after it.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return windowed.StartedCount() >= 4; }));
    QTest::qWait(300);  // time enough to decode all 54 if nothing held them back
    EXPECT_EQ(windowed.StartedCount(), 4);

    std::vector<Answer> read = first;
    auto readOn = [&]() -> QCoro::Task<> {
        for (qsizetype i = 1; i < 20; ++i) {
            ChannelReader<AnswerEvent> reader(windowed.Claim(i));
            Answer answer;
            while (std::optional<AnswerEvent> event = co_await reader.ReadAsync({}))
                if (event->kind == AnswerEvent::Kind::Piece)
                    answer.text += event->text;
            read.push_back(answer);
        }
    };
    QCoro::waitFor(readOn());
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].text, expected[i].text) << i;
    EXPECT_LE(windowed.StartedCount(), 20 + 3);

    source.Cancel();
    auto readLate = [&]() -> QCoro::Task<std::optional<AnswerEvent>> {
        ChannelReader<AnswerEvent> late(windowed.Claim(40));
        std::optional<AnswerEvent> event = co_await late.ReadAsync({});
        co_return event;
    };
    const std::optional<AnswerEvent> event = QCoro::waitFor(readLate());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, AnswerEvent::Kind::Canceled);
}

TEST(ParallelAnswersTest, KeptThreadPoolsKeepDecodingWhileOtherWorkTakesEveryCore) {
    // A model of its own whose contexts decode on three threads each, every context with its
    // own kept pool: concurrent generations, contexts going back to the pool and out again
    // (their pools paused and woken), all while busy loops hold every core. One pool shared
    // between contexts hangs in this situation.
    const auto model = LM::Load(tq::test::TinyModelPath());
    ASSERT_NE(model, nullptr);
    model->Internals().pool->SetThreadCount(3);
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&] {
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    std::vector<std::future<int>> singles;
    for (int worker = 0; worker < 2; ++worker)
        singles.push_back(std::async(std::launch::async, [&] {
            int tokens = 0;
            for (int round = 0; round < 3; ++round)
                tokens += Greedy(8, model)->Submit(kPrompts[round]).GeneratedTokenCount;
            return tokens;
        }));
    const auto settings = Greedy(8, model);
    ParallelAnswers batch(*settings, kPrompts.mid(0, 3), 2, {});
    const std::vector<Answer> batched = QCoro::waitFor(ReadInOrder(batch, 3));
    int singleTokens = 0;
    for (auto& single : singles)
        singleTokens += single.get();
    busy = false;
    for (auto& thread : load)
        thread.join();
    EXPECT_GT(singleTokens, 0);
    for (const Answer& answer : batched)
        EXPECT_FALSE(answer.end.has_value());
}

}  // namespace
