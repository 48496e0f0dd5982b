#pragma once

// Inside the kit only: the steps every generation shares, whether it decodes one answer
// or several side by side.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModelKit/LMImpl.h"
#include "ModelKit/SingleTurnConversation.h"
#include "ModelKit/ThinkBlockFilter.h"
#include "ModelKit/Utf8PieceBuffer.h"

namespace TessalineQuillmere::ModelKit {

struct SamplerDeleter {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Sampler = std::unique_ptr<llama_sampler, SamplerDeleter>;

// What a conversation asks of a generation, copied so that it can run on its own.
struct GenerationSettings {
    std::string systemPrompt;
    RandomSampling sampling;
    RepetitionPenalty repetition;
    int maximumTokens = 0;
    bool thinkingOff = false;  // the template thinks and the conversation does not want it

    GenerationSettings(const SingleTurnConversation& conversation, const LM::Impl& model);
};

// The tokens of the prompt: system prompt and user message in the model's chat template.
std::vector<llama_token> PromptTokens(const LM::Impl& model, const GenerationSettings& settings,
                                      const std::string& user);

// Keeps what the context's sequence 0 holds of `tokens`, at most `limit` of them, and
// drops the rest of its memory; the caller decodes the remainder.
void KeepSharedPrefix(PooledContext& pooled, const std::vector<llama_token>& tokens, std::size_t limit);

// Top-k runs first: over a full vocabulary every later step would be far costlier.
Sampler BuildSampler(const LM::Impl& model, const GenerationSettings& settings);

// Turns one answer's tokens into text pieces: whole UTF-8 characters, no thinking block,
// never past the token limit.
class AnswerText {
public:
    using Deliver = std::function<void(const std::string&)>;
    AnswerText(const LM::Impl& model, const GenerationSettings& settings, Deliver deliver);

    // Takes the sampled token; false when the answer ends with it (end of generation, or
    // the limit reached), in which case it needs no decoding.
    bool Take(llama_token token);
    void Finish();  // what was held back
    int GeneratedTokens() const { return generated_; }
    const std::string& Completion() const { return completion_; }

private:
    void Pass(const std::string& bytes);
    void Emit(const std::string& bytes);

    const llama_vocab* vocab_;
    int limit_;
    bool thinkingOff_;
    Deliver deliver_;
    Utf8PieceBuffer utf8_;
    ThinkBlockFilter thinking_;
    int generated_ = 0;
    std::string completion_;
};

}  // namespace TessalineQuillmere::ModelKit
