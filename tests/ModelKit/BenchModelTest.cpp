/*
 * Builds a two-layer benchmark model in a temporary folder, loads it and checks its shape and
 * quantization through llama.cpp's own queries. It then generates from three prompt and seed pairs
 * and expects each answer to use its whole token allowance.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <QDir>
#include <QFile>

#include "ModelKit/LM.h"
#include "ModelKit/LMImpl.h"
#include "ModelKit/ShallowBenchModel.h"
#include "ModelKit/SingleTurnConversation.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere::ModelKit;

namespace {

// The benchmarks' realistic model (made shallower here, to stay quick): Q8_0, and answers
// that never end before the token limit, whatever the prompt and the seed.
TEST(BenchModelTest, ToolMakesAQuantizedModelWhoseAnswersRunToTheLimit) {
    const QString dir = tq::test::MakeTempDir(QStringLiteral("bench-model"));
    const QString path = QDir(dir).filePath(QStringLiteral("bench.gguf"));
    ASSERT_TRUE(tq::test::MakeShallowBenchModel(path));
    // Neither suffixed file may remain beside the finished model once the tool has reported
    // success.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".f16.part")));

    auto model = LM::Load(path);
    ASSERT_NE(model, nullptr);
    // Borrowed from the loaded model, so it may be used only until the reset at the end of the
    // test.
    const llama_model* raw = model->Internals().model;
    EXPECT_EQ(llama_model_n_layer(raw), 2);
    EXPECT_EQ(llama_model_n_embd(raw), 1024);
    char description[128];
    llama_model_desc(raw, description, sizeof(description));
    EXPECT_NE(std::strstr(description, "Q8_0"), nullptr) << description;

    constexpr int kTokens = 24;
    for (const auto& [prompt, seed] : {std::pair{QStringLiteral("Hello."), 1u},
                                       std::pair{QStringLiteral("The report is due on Friday, and nobody has started it."), 2u},
                                       std::pair{QStringLiteral("Write one word."), 3u}}) {
        // A fresh conversation for each pair keeps one prompt and its settings out of the next,
        // and gives up its hold on the model when the iteration ends.
        SingleTurnConversation conversation(model);
        conversation.SystemPrompt = QStringLiteral("Paraphrase the following text.");
        conversation.MaximumCompletionTokens = kTokens;
        conversation.SamplingMode.Temperature = 1.0f;
        conversation.SamplingMode.Seed = seed;
        int pieces = 0;
        conversation.AfterTextCompletion.Add([&](const AfterTextCompletionEventArgs&) { ++pieces; });
        const TextGenerationResult result = conversation.Submit(prompt);
        EXPECT_EQ(result.GeneratedTokenCount, kTokens) << prompt.toStdString();
        EXPECT_GT(pieces, 0);
    }
    // The conversations are gone by now, so this drops the test's own reference before the folder
    // holding the model file is deleted.
    model.reset();
    QDir(dir).removeRecursively();
}

}  // namespace
