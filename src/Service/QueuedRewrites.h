#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QStringList>

#include "ModelKit/ParallelAnswers.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Service {

// Where the rewrite of one segment comes from: an answer of a batch.
struct AnswerSource {
    std::shared_ptr<ModelKit::ParallelAnswers> answers;
    qsizetype index = -1;
};

// Rewrites started ahead of the streams that will ask for them. They belong to the run that
// queued them: only streams under that run's token take from here, so another caller's
// stream with the same text neither takes one nor stops the rest.
class QueuedRewrites {
public:
    // `answers` are the rewrites of `texts`, decoding under `cancel`, which the owner's token
    // (and a stop) cancel too, at most `window` past the first one not taken; dropping the
    // queue cancels it.
    QueuedRewrites(int level, QStringList texts, qsizetype window, Tasks::CancellationToken owner,
                   Tasks::CancellationTokenSource cancel, std::shared_ptr<ModelKit::ParallelAnswers> answers);
    ~QueuedRewrites();
    QueuedRewrites(const QueuedRewrites&) = delete;
    QueuedRewrites& operator=(const QueuedRewrites&) = delete;

    // The first rewrite not yet taken of `text` at `level`, for a stream under `caller`.
    // The owner asking at another level means its strength changed: the rest here would
    // never be taken, so it stops. Streams take in queue order, so only the window being
    // decoded is looked through.
    std::optional<AnswerSource> Take(const QString& text, int level, const Tasks::CancellationToken& caller);

    // How many of the queued rewrites no stream has taken.
    qsizetype Untaken() const;

private:
    const int level_;
    const QStringList texts_;
    const Tasks::CancellationToken owner_;
    const qsizetype window_;
    mutable std::mutex lock_;  // guards taken_ and next_
    std::vector<bool> taken_;
    qsizetype next_ = 0;  // the first rewrite not taken
    Tasks::CancellationTokenSource cancel_;
    std::shared_ptr<ModelKit::ParallelAnswers> answers_;
};

}  // namespace TessalineQuillmere::Service
