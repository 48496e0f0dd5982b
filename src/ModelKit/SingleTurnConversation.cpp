#include "ModelKit/SingleTurnConversation.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ModelKit/LMImpl.h"
#include "ModelKit/ThinkBlockFilter.h"
#include "ModelKit/Utf8PieceBuffer.h"
#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::ModelKit {
namespace {

struct SamplerDeleter {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Sampler = std::unique_ptr<llama_sampler, SamplerDeleter>;

// The template of a format: for ModelOrChatML (the only one) the model's own when
// llama.cpp can apply it, else null, which llama.cpp reads as ChatML.
const char* TemplateFor(const LM::Impl& model, ChatTemplateFormat format) {
    switch (format) {
    case ChatTemplateFormat::ModelOrChatML: return model.chatTemplate;
    }
    return nullptr;
}

std::string FormatPrompt(const LM::Impl& model, const std::string& system, const std::string& user,
                         bool thinkingOff) {
    const char* tmpl = TemplateFor(model, ChatTemplateFormat(model.templateFormat.load()));
    std::vector<llama_chat_message> messages;
    if (!system.empty())
        messages.push_back({"system", system.c_str()});
    messages.push_back({"user", user.c_str()});
    std::string text(2 * (system.size() + user.size()) + 256, '\0');
    int32_t length =
        llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, text.data(), int32_t(text.size()));
    if (length > int32_t(text.size())) {
        text.resize(std::size_t(length));
        length = llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, text.data(), length);
    }
    if (length < 0)
        throw std::runtime_error("The chat template could not be applied.");
    text.resize(std::size_t(length));
    // The templates' own way of answering without thinking: an empty block up front.
    if (thinkingOff)
        text += "<think>\n\n</think>\n\n";
    return text;
}

std::vector<llama_token> Tokenize(const llama_vocab* vocab, const std::string& text) {
    std::vector<llama_token> tokens(text.size() + 8);
    int32_t count = llama_tokenize(vocab, text.data(), int32_t(text.size()), tokens.data(), int32_t(tokens.size()),
                                   true, true);
    if (count < 0) {
        tokens.resize(std::size_t(-count));
        count = llama_tokenize(vocab, text.data(), int32_t(text.size()), tokens.data(), int32_t(tokens.size()), true,
                               true);
    }
    if (count <= 0)
        throw std::runtime_error("The prompt could not be tokenized.");
    tokens.resize(std::size_t(count));
    return tokens;
}

std::string TokenPiece(const llama_vocab* vocab, llama_token token) {
    char buffer[256];
    const int32_t length = llama_token_to_piece(vocab, token, buffer, sizeof(buffer), 0, false);
    return length > 0 ? std::string(buffer, std::size_t(length)) : std::string();
}

// Top-k runs first: over a full vocabulary every later step would be far costlier.
Sampler BuildSampler(const LM::Impl& model, const RandomSampling& sampling, const RepetitionPenalty& repetition) {
    Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(sampling.TopK));
    const float penalty = std::clamp(repetition.RepeatPenalty, 0.0f, 2.0f);
    if (penalty > 0.0f && penalty != 1.0f && repetition.TokenCount > 0)
        llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(llama_vocab_n_tokens(model.vocab),
                                                                          repetition.TokenCount, penalty, 0.0f, 0.0f));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(std::clamp(sampling.TopP, 0.0f, 1.0f), 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(std::clamp(sampling.MinP, 0.0f, 1.0f), 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(std::clamp(sampling.Temperature, 0.0f, 1.0f)));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(sampling.Seed.value_or(LLAMA_DEFAULT_SEED)));
    return chain;
}

// The shared prefix of what the context holds and the new prompt stays; the rest goes.
// At least the prompt's last token is decoded again: its logits start the answer.
void KeepSharedPrefix(PooledContext& pooled, const std::vector<llama_token>& prompt) {
    const std::size_t limit = std::min(pooled.tokens.size(), prompt.size() - 1);
    std::size_t shared = 0;
    while (shared < limit && pooled.tokens[shared] == prompt[shared])
        ++shared;
    if (shared == pooled.tokens.size())
        return;
    if (llama_memory_seq_rm(llama_get_memory(pooled.context), -1, llama_pos(shared), -1))
        pooled.tokens.resize(shared);
    else
        pooled.Forget();
}

}  // namespace

SingleTurnConversation::SingleTurnConversation(std::shared_ptr<LM> model) : model_(std::move(model)) {
    if (!model_)
        throw std::invalid_argument("A conversation needs a loaded model.");
}

SingleTurnConversation::~SingleTurnConversation() = default;

TextGenerationResult SingleTurnConversation::Submit(const QString& prompt, Tasks::CancellationToken token) {
    token.ThrowIfCancellationRequested();
    const LM::Impl& model = model_->Internals();
    const bool thinkingOff = Reasoning == ReasoningLevel::None && model.thinkingTemplate;
    const std::vector<llama_token> promptTokens =
        Tokenize(model.vocab, FormatPrompt(model, SystemPrompt.toStdString(), prompt.toStdString(), thinkingOff));

    ContextLease lease = model.pool->Acquire();
    auto abort = lease->abort;
    const Tasks::CancellationRegistration registration = token.Register([abort] { abort->store(true); });

    KeepSharedPrefix(*lease, promptTokens);
    const std::size_t kept = lease->tokens.size();
    if (!DecodeTokens(*lease, promptTokens.data() + kept, promptTokens.size() - kept))
        throw std::runtime_error("The text is too long for the model's context.");

    Sampler sampler = BuildSampler(model, SamplingMode, Repetition);
    Utf8PieceBuffer utf8;
    ThinkBlockFilter thinking;
    TextGenerationResult result;
    std::string completion;
    auto deliver = [&](const std::string& bytes) {
        if (bytes.empty())
            return;
        completion += bytes;
        AfterTextCompletion.Raise({QString::fromStdString(bytes)});
    };
    auto pass = [&](const std::string& bytes) { deliver(thinkingOff ? thinking.Push(bytes) : bytes); };

    while (result.GeneratedTokenCount < MaximumCompletionTokens) {
        token.ThrowIfCancellationRequested();
        llama_token next = llama_sampler_sample(sampler.get(), lease->context, -1);
        if (llama_vocab_is_eog(model.vocab, next))
            break;
        ++result.GeneratedTokenCount;
        pass(utf8.Push(TokenPiece(model.vocab, next)));
        if (result.GeneratedTokenCount == MaximumCompletionTokens)
            break;
        if (!DecodeTokens(*lease, &next, 1))
            break;  // the context is full: the answer ends here
    }
    pass(utf8.Flush());
    if (thinkingOff)
        deliver(thinking.Flush());
    result.Completion = QString::fromStdString(completion);
    return result;
}

QCoro::Task<TextGenerationResult> SingleTurnConversation::SubmitAsync(QString prompt, Tasks::CancellationToken token) {
    co_return co_await Tasks::RunAsync([this, prompt = std::move(prompt), token] { return Submit(prompt, token); });
}

}  // namespace TessalineQuillmere::ModelKit
