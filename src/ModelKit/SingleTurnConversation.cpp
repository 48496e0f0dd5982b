/*
 * Turns one prompt into one answer. Settings and prompt tokens are made before a context is
 * leased; then the part of the prompt that the context lacks is decoded, and tokens are sampled
 * one by one until the answer or the context ends. Text goes out through AfterTextCompletion
 * during that loop.
 */
#include "ModelKit/SingleTurnConversation.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ModelKit/Generation.h"
#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::ModelKit {
SingleTurnConversation::SingleTurnConversation(std::shared_ptr<LM> model) : model_(std::move(model)) {
    if (!model_)
        throw std::invalid_argument("A conversation needs a loaded model.");
}

SingleTurnConversation::~SingleTurnConversation() = default;

TextGenerationResult SingleTurnConversation::Submit(const QString& prompt, Tasks::CancellationToken token) {
    token.ThrowIfCancellationRequested();
    const LM::Impl& model = model_->Internals();
    const GenerationSettings settings(*this, model);
    const std::vector<llama_token> promptTokens = PromptTokens(model, settings, prompt.toStdString());

    ContextLease lease = model.pool->Acquire();
    auto abort = lease->abort;
    // Declared after the lease, so it is destroyed first, while the lease still stands.
    const Tasks::CancellationRegistration registration = token.Register([abort] { abort->store(true); });

    // At least the prompt's last token is decoded again: its logits start the answer.
    KeepSharedPrefix(*lease, promptTokens, promptTokens.size() - 1);
    // With 10 prompt tokens and 6 kept, decoding starts at index 6 and covers 4.
    const std::size_t kept = lease->tokens.size();
    if (!DecodeTokens(*lease, promptTokens.data() + kept, promptTokens.size() - kept))
        throw std::runtime_error("The text is too long for the model's context.");

    Sampler sampler = BuildSampler(model, settings);
    AnswerText answer(model, settings,
                      [this](const std::string& bytes) { AfterTextCompletion.Raise({QString::fromStdString(bytes)}); });
    while (true) {
        token.ThrowIfCancellationRequested();
        // Index -1 takes the logits of the last decoded token.
        llama_token next = llama_sampler_sample(sampler.get(), lease->context, -1);
        // The answer gets the token before it is decoded, so one that no longer fits the context
        // still counts.
        if (!answer.Take(next))
            break;
        if (!DecodeTokens(*lease, &next, 1))
            break;  // the context is full: the answer ends here
    }
    answer.Finish();
    return {QString::fromStdString(answer.Completion()), answer.GeneratedTokens()};
}

QCoro::Task<TextGenerationResult> SingleTurnConversation::SubmitAsync(QString prompt, Tasks::CancellationToken token) {
    co_return co_await Tasks::RunAsync([this, prompt = std::move(prompt), token] { return Submit(prompt, token); });
}

}  // namespace TessalineQuillmere::ModelKit
