#pragma once

#include <exception>
#include <memory>

#include <QString>
#include <QStringList>

#include "ModelKit/AsyncChannel.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::ModelKit {

class SingleTurnConversation;

// One step of an answer as its reader sees it. A channel of these ends after the
// answer's last piece, after Failed (this answer only could not be generated) or after
// Canceled (the whole batch was stopped).
struct AnswerEvent {
    enum class Kind { Piece, Failed, Canceled };
    Kind kind = Kind::Piece;
    QString text;                // a piece: whole characters
    std::exception_ptr failure;  // why this answer failed
};
using AnswerChannel = AsyncChannel<AnswerEvent>;

// The answers to several prompts under one conversation's settings, each as if it had
// been submitted alone, decoded together as parallel sequences of one batch: one
// context, the system prompt decoded once and shared by every sequence, a sampler per
// answer. Answers start in the order given, at most `parallel` at a time and one new
// prompt per step, so the running answers keep streaming while the next one is read in.
// With `ahead` above 0, an answer starts only while it lies at most `ahead` places past the
// last one claimed, so a long list costs a window of work at a time, not the list: each
// prompt is read in when its answer starts. A step that fails to decode costs no answer at
// once: its answers are tried again, one at a time, and only one that fails again ends
// Failed. Decoding starts at once on the thread pool and stops when the token is cancelled
// or this object is destroyed.
class ParallelAnswers {
public:
    ParallelAnswers(const SingleTurnConversation& settings, const QStringList& prompts, int parallel,
                    Tasks::CancellationToken token, int ahead = 0);
    ~ParallelAnswers();
    ParallelAnswers(const ParallelAnswers&) = delete;
    ParallelAnswers& operator=(const ParallelAnswers&) = delete;

    // The answer to prompts[index], for its one reader. Until an answer is claimed it may
    // be dropped and started again later when the batch runs out of room; once claimed,
    // whatever it streams stands.
    std::shared_ptr<AnswerChannel> Claim(qsizetype index);

    // How many answers have started decoding so far, those started again included; for
    // inspection.
    qsizetype StartedCount() const;

    struct Run;

private:
    std::shared_ptr<Run> run_;
};

}  // namespace TessalineQuillmere::ModelKit
