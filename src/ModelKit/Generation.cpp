/*
 * Carries a generation from its conversation settings to the delivered text. The system prompt and
 * user message become templated text and then tokens; the tokens are matched against what a pooled
 * context already holds, so that only the remainder needs decoding. A sampler chain built from the
 * settings picks tokens, and AnswerText turns them into pieces for the callback until an end token
 * or the limit. Finish must follow the last token, or text still held in the buffers is lost.
 */
#include "ModelKit/Generation.h"

#include <algorithm>
#include <stdexcept>

namespace TessalineQuillmere::ModelKit {
namespace {

// The template of a format: for ModelOrChatML (the only one) the model's own when
// llama.cpp can apply it, else null, which llama.cpp reads as ChatML.
const char* TemplateFor(const LM::Impl& model, ChatTemplateFormat format) {
    switch (format) {
    case ChatTemplateFormat::ModelOrChatML: return model.chatTemplate;
    }
    return nullptr;
}

// The messages only borrow the characters of `system` and `user`, so both must outlive the
// template calls.
std::string FormatPrompt(const LM::Impl& model, const std::string& system, const std::string& user,
                         bool thinkingOff) {
    const char* tmpl = TemplateFor(model, ChatTemplateFormat(model.templateFormat.load()));
    std::vector<llama_chat_message> messages;
    if (!system.empty())
        messages.push_back({"system", system.c_str()});
    messages.push_back({"user", user.c_str()});
    // A first guess: prompts of 100 and 400 bytes get 1256. If the template needs more, it returns
    // the full length and the second call runs with exactly that much room.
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
    // The last two flags add the vocabulary's own start or end tokens and read the template's
    // markers as control tokens instead of plain text. A negative count is the number of tokens
    // needed, which sizes the second try.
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

// Control tokens give an empty string, as does a piece that does not fit the buffer. A piece can
// end in the middle of a UTF-8 character, which is why Take passes it through a buffer.
std::string TokenPiece(const llama_vocab* vocab, llama_token token) {
    char buffer[256];
    const int32_t length = llama_token_to_piece(vocab, token, buffer, sizeof(buffer), 0, false);
    return length > 0 ? std::string(buffer, std::size_t(length)) : std::string();
}

}  // namespace

// Thinking is switched off only if the template knows it; otherwise the empty block would be stray
// text in the prompt.
GenerationSettings::GenerationSettings(const SingleTurnConversation& conversation, const LM::Impl& model)
    : systemPrompt(conversation.SystemPrompt.toStdString()), sampling(conversation.SamplingMode),
      repetition(conversation.Repetition), maximumTokens(conversation.MaximumCompletionTokens),
      thinkingOff(conversation.Reasoning == ReasoningLevel::None && model.thinkingTemplate) {}

std::vector<llama_token> PromptTokens(const LM::Impl& model, const GenerationSettings& settings,
                                      const std::string& user) {
    return Tokenize(model.vocab, FormatPrompt(model, settings.systemPrompt, user, settings.thinkingOff));
}

// With 10 tokens held and 12 wanted, of which the first 7 agree, positions from 7 on are removed
// and the caller decodes 5. A limit of one less than the prompt leaves at least one token to
// decode, which is needed to get fresh logits.
void KeepSharedPrefix(PooledContext& pooled, const std::vector<llama_token>& tokens, std::size_t limit) {
    limit = std::min({limit, pooled.tokens.size(), tokens.size()});
    std::size_t shared = 0;
    while (shared < limit && pooled.tokens[shared] == tokens[shared])
        ++shared;
    if (shared == pooled.tokens.size())
        return;
    // Some kinds of model memory cannot drop a part of a sequence. Then everything goes, so that
    // the token record and the memory still agree.
    if (llama_memory_seq_rm(llama_get_memory(pooled.context), -1, llama_pos(shared), -1))
        pooled.tokens.resize(shared);
    else
        pooled.Forget();
}

Sampler BuildSampler(const LM::Impl& model, const GenerationSettings& settings) {
    const RandomSampling& sampling = settings.sampling;
    const RepetitionPenalty& repetition = settings.repetition;
    Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(sampling.TopK));
    const float penalty = std::clamp(repetition.RepeatPenalty, 0.0f, 2.0f);
    // A penalty of 1 would change nothing, and 0 or less counts as off. Placed after top-k, it
    // weighs only the candidates that are left.
    if (penalty > 0.0f && penalty != 1.0f && repetition.TokenCount > 0)
        llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(llama_vocab_n_tokens(model.vocab),
                                                                          repetition.TokenCount, penalty, 0.0f, 0.0f));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(std::clamp(sampling.TopP, 0.0f, 1.0f), 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(std::clamp(sampling.MinP, 0.0f, 1.0f), 1));
    // A temperature of 0 leaves only the likeliest token, so the draw below has no choice; values
    // above 1 are cut to 1.
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(std::clamp(sampling.Temperature, 0.0f, 1.0f)));
    // Has to come last, since it draws the token from whatever the earlier steps have kept.
    // Without a seed llama.cpp's default applies.
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(sampling.Seed.value_or(LLAMA_DEFAULT_SEED)));
    return chain;
}

AnswerText::AnswerText(const LM::Impl& model, const GenerationSettings& settings, Deliver deliver)
    : vocab_(model.vocab), limit_(settings.maximumTokens), thinkingOff_(settings.thinkingOff),
      deliver_(std::move(deliver)) {}

bool AnswerText::Take(llama_token token) {
    if (generated_ >= limit_ || llama_vocab_is_eog(vocab_, token))
        return false;
    ++generated_;
    Pass(utf8_.Push(TokenPiece(vocab_, token)));
    // With a limit of 3 the third token's text is still delivered, but the answer is false. An end
    // token is neither counted nor delivered.
    return generated_ < limit_;
}

void AnswerText::Finish() {
    // The order matters: leftover bytes go through the thinking filter first, and only then is the
    // filter itself emptied. The other way round they could stay behind in it.
    Pass(utf8_.Flush());
    if (thinkingOff_)
        Emit(thinking_.Flush());
}

void AnswerText::Pass(const std::string& bytes) { Emit(thinkingOff_ ? thinking_.Push(bytes) : bytes); }

void AnswerText::Emit(const std::string& bytes) {
    if (bytes.empty())
        return;
    // Recorded before delivery, so the completion already includes the piece when the callback
    // runs.
    completion_ += bytes;
    deliver_(bytes);
}

}  // namespace TessalineQuillmere::ModelKit
