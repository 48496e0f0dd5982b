#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "Tasks/Event.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::ModelKit {

class LM;

// Random sampling. The fractional values are limited to 0..1 when generation starts.
struct RandomSampling {
    float Temperature = 0.8f;
    float TopP = 0.95f;
    float MinP = 0.05f;
    int TopK = 40;
    std::optional<std::uint32_t> Seed;  // none: a fresh random seed per generation
};

// Penalises tokens seen among the last TokenCount generated ones. The factor is limited
// to 0..2; 1 (or 0) means no penalty.
struct RepetitionPenalty {
    int TokenCount = 64;
    float RepeatPenalty = 1.1f;
};

enum class ReasoningLevel : int {
    // No thinking: switched off where the template supports it, and a thinking block the
    // model writes anyway is never passed on.
    None = 0,
};

struct AfterTextCompletionEventArgs {
    QString Text;  // whole UTF-8 characters, never a split sequence
};

struct TextGenerationResult {
    QString Completion;
    int GeneratedTokenCount = 0;
};

// One system prompt, one user message, one answer. Each submission starts from the state
// of a fresh conversation; contexts and the evaluated system prompt are reused behind
// the scenes (see LM).
class SingleTurnConversation {
public:
    explicit SingleTurnConversation(std::shared_ptr<LM> model);
    ~SingleTurnConversation();

    QString SystemPrompt;
    RandomSampling SamplingMode;
    RepetitionPenalty Repetition;
    int MaximumCompletionTokens = 512;
    ReasoningLevel Reasoning = ReasoningLevel::None;

    // Raised on the generating thread for every piece of text, before Submit returns.
    Tasks::Event<const AfterTextCompletionEventArgs&> AfterTextCompletion;

    // Generates on the calling thread (llama.cpp adds its own worker threads). Throws
    // Tasks::OperationCanceledException as soon as `token` is cancelled, also while the
    // prompt is being decoded, and std::runtime_error when the prompt does not fit the
    // context or llama.cpp fails.
    TextGenerationResult Submit(const QString& prompt, Tasks::CancellationToken token = {});

    // Submit on the thread pool; resumes on the awaiting thread. The conversation must
    // outlive the returned task.
    QCoro::Task<TextGenerationResult> SubmitAsync(QString prompt, Tasks::CancellationToken token = {});

    const std::shared_ptr<LM>& Model() const { return model_; }

private:
    std::shared_ptr<LM> model_;
};

}  // namespace TessalineQuillmere::ModelKit
