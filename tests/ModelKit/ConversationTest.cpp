/*
 * Checks single conversations on the shared tiny model: streaming, repeatability, cancellation,
 * overlong prompts and the asynchronous call, and then the device score. Most tests build a
 * conversation with fixed sampling settings, attach a handler that records or counts the pieces,
 * and submit one prompt. The model outlives each conversation, so several tests submit again to
 * show that nothing of an earlier run remains.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <QThread>
#include <qcoro/qcorotask.h>

#include "ModelKit/DeviceConfiguration.h"
#include "ModelKit/LM.h"
#include "ModelKit/SingleTurnConversation.h"
#include "ModelKit/TinyModelFiles.h"

using namespace TessalineQuillmere;
using namespace TessalineQuillmere::ModelKit;

namespace {

using tq::test::TinyModel;

struct Transcript {
    QStringList pieces;
    TextGenerationResult result;
};

// The seed is fixed because at temperature 1 the tokens are drawn at random; without it, two runs
// of one prompt could not be compared. The handler must be added by the caller before Submit, or
// the first pieces are missed.
std::unique_ptr<SingleTurnConversation> MakeConversation(int maxTokens, std::uint32_t seed = 7) {
    auto conversation = std::make_unique<SingleTurnConversation>(TinyModel());
    conversation->SystemPrompt = QStringLiteral("Paraphrase the following text.");
    conversation->SamplingMode.Temperature = 1.0f;
    conversation->SamplingMode.TopK = 100;
    conversation->SamplingMode.Seed = seed;
    conversation->MaximumCompletionTokens = maxTokens;
    return conversation;
}

Transcript Converse(const QString& prompt, int maxTokens = 12, std::uint32_t seed = 7) {
    auto conversation = MakeConversation(maxTokens, seed);
    Transcript transcript;
    // The handler writes into a local of this function, which works because the text has been
    // delivered by the time Submit returns.
    conversation->AfterTextCompletion.Add(
        [&](const AfterTextCompletionEventArgs& args) { transcript.pieces << args.Text; });
    transcript.result = conversation->Submit(prompt);
    return transcript;
}

TEST(ConversationTest, StreamsPiecesThatMakeUpTheCompletionWithinTheTokenLimit) {
    ASSERT_NE(TinyModel(), nullptr);
    const Transcript run = Converse(QStringLiteral("The weather was pleasant all week."));
    EXPECT_GT(run.result.GeneratedTokenCount, 0);
    EXPECT_LE(run.result.GeneratedTokenCount, 12);
    EXPECT_FALSE(run.pieces.isEmpty());
    // Joining without a separator catches a piece that is lost, repeated or out of order.
    EXPECT_EQ(run.pieces.join(QString()), run.result.Completion);
    for (const QString& piece : run.pieces)
        EXPECT_FALSE(piece.isEmpty());
}

TEST(ConversationTest, SameSeedSameTextAndNoStateLeaksBetweenConversations) {
    const QString first = QStringLiteral("Our results show a clear improvement.");
    const Transcript fresh = Converse(first);
    // Another prompt in between leaves the context holding the shared system prompt and
    // the other prompt's tokens; the repeat must still be exactly a fresh conversation.
    const Transcript other = Converse(QStringLiteral("Completely different words here, and more."));
    const Transcript again = Converse(first);
    EXPECT_EQ(again.result.Completion, fresh.result.Completion);
    EXPECT_EQ(again.pieces, fresh.pieces);
    // Seed 8 instead of 7 must change the text; otherwise the equal results above could come from
    // a sampler that ignores its seed.
    EXPECT_NE(Converse(first, 12, 8).result.Completion, fresh.result.Completion);
}

TEST(ConversationTest, CancellationStopsAtTheNextStepWithNoPieceAfterIt) {
    auto conversation = MakeConversation(400);
    Tasks::CancellationTokenSource source;
    int piecesAfterCancel = 0;
    int pieces = 0;
    // The check comes before the count, so the third piece, which itself requests the
    // cancellation, does not count as late. A fourth piece would raise both counters. The limit of
    // 400 tokens leaves plenty of room for the stop to come first.
    conversation->AfterTextCompletion.Add([&](const AfterTextCompletionEventArgs&) {
        if (source.IsCancellationRequested())
            ++piecesAfterCancel;
        if (++pieces == 3)
            source.Cancel();
    });
    EXPECT_THROW(conversation->Submit(QStringLiteral("Write a very long story about the sea."), source.Token()),
                 Tasks::OperationCanceledException);
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(piecesAfterCancel, 0);

    // The context it used serves the next conversation normally.
    EXPECT_GT(Converse(QStringLiteral("After a cancellation, generation goes on.")).result.GeneratedTokenCount, 0);
}

TEST(ConversationTest, CancelledTokenStopsBeforeThePromptIsDecoded) {
    auto conversation = MakeConversation(8);
    Tasks::CancellationTokenSource source;
    source.Cancel();
    int pieces = 0;
    conversation->AfterTextCompletion.Add([&](const AfterTextCompletionEventArgs&) { ++pieces; });
    EXPECT_THROW(conversation->Submit(QStringLiteral("Never decoded."), source.Token()),
                 Tasks::OperationCanceledException);
    EXPECT_EQ(pieces, 0);
}

TEST(ConversationTest, PromptLongerThanTheContextIsAnError) {
    auto conversation = MakeConversation(8);
    // The prompt holds 800 words, more than the tiny model's 512 positions even at one token a
    // word.
    EXPECT_THROW(conversation->Submit(QStringLiteral("many words ").repeated(400)), std::runtime_error);
}

TEST(ConversationTest, SubmitAsyncResumesOnTheAwaitingThread) {
    auto conversation = MakeConversation(6);
    Qt::HANDLE generatingThread = nullptr;
    conversation->AfterTextCompletion.Add(
        [&](const AfterTextCompletionEventArgs&) { generatingThread = QThread::currentThreadId(); });
    Qt::HANDLE resumedOn = nullptr;
    // The coroutine lambda captures by reference and is a temporary, so its captures live only
    // until the end of this full expression. waitFor keeps them valid by running an event loop
    // here until the task has finished, and that loop is also what lets the task resume on this
    // thread.
    const TextGenerationResult result = QCoro::waitFor([&]() -> QCoro::Task<TextGenerationResult> {
        auto r = co_await conversation->SubmitAsync(QStringLiteral("A short sentence to rewrite."));
        resumedOn = QThread::currentThreadId();
        co_return r;
    }());
    EXPECT_GT(result.GeneratedTokenCount, 0);
    EXPECT_EQ(resumedOn, QThread::currentThreadId());
    EXPECT_NE(generatingThread, QThread::currentThreadId());
}

TEST(DeviceConfigurationTest, ScoreIsMeasuredOnTheModelAndFollowsTheCurve) {
    const float score = DeviceConfiguration::GetPerformanceScore(*TinyModel());
    EXPECT_GT(score, 0.0f);
    EXPECT_LE(score, 1.0f);
    EXPECT_FLOAT_EQ(DeviceConfiguration::ScoreForTokensPerSecond(0.0), 0.0f);
    // The checked points fit 1 - exp(-rate / 30): a rate of 30 gives 1 - 1/e, about 0.632, and a
    // very high rate comes close to 1. The measured score depends on the machine, so only its
    // range is checked.
    EXPECT_NEAR(DeviceConfiguration::ScoreForTokensPerSecond(30.0), 0.632f, 0.001f);
    EXPECT_NEAR(DeviceConfiguration::ScoreForTokensPerSecond(1e6), 1.0f, 1e-6f);
}

}  // namespace
