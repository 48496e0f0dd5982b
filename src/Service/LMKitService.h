#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <qcoro/qcoroasyncgenerator.h>

#include "ModelKit/SingleTurnConversation.h"
#include "Models/LoadModelResult.h"
#include "Models/SplitSegment.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Service {

class QueuedRewrites;

// The program's one contact with the language model: holds the process's model, streams
// the rewrite of a list of segments, and stops every running generation at once.
// Initialised on first use (the "nogpu*.txt" marker is looked for then, once).
class LMKitService {
public:
    LMKitService() = delete;

    // The key the model file is sealed with: the setting "Model/Key" (QSettings of
    // "TessalineQuillmere"). The program carries no key of its own: without the setting the
    // key is empty and a sealed model does not open. Never written to the log.
    static QString ConfiguredModelKey();

    // Loads the encrypted model file, replacing any earlier model (absent when this load
    // fails). `progress` gets 0..1 and answers whether to go on.
    static Models::LoadModelResult loadModel(const QString& path, const QString& key,
                                             const std::function<bool(float)>& progress);

    // Cancels every running stream and re-arms for later ones. Nothing when no model is loaded.
    static void StopGeneration();

    // A conversation on the loaded model set up for rewriting at `level`. Throws
    // std::invalid_argument("Model failed to load") when no model is loaded.
    static std::unique_ptr<ModelKit::SingleTurnConversation> CreateRewriteConversation(int level);

    // Cuts segments into lines: a segment that does not continue a line opens a group.
    static QList<Models::SplitSegmentList> GroupByParagraph(const Models::SplitSegmentList& segments);

    // The rewrite of `segments` as pieces of text; lines are separated by "\n". Blank
    // segments and segments shorter than 8 characters pass through unchanged. Lazy:
    // nothing runs until it is first read. The segments are rewritten side by side (up to
    // the model's ParallelSequences), each by itself: the current one streams live, a
    // later one's pieces come when its turn comes, in segment order; a failed segment
    // falls back to its own text alone, and so does one whose rewrite was cancelled
    // without this stream's token or a stop asking for it. Read it on a thread with an
    // event loop; each item resumes the reader there. Ends with
    // Tasks::OperationCanceledException when `token` is cancelled or StopGeneration runs;
    // when the reader stops reading early, generation stops too.
    static QCoro::AsyncGenerator<QString> RewriteSegmentsStreamAsync(Models::SplitSegmentList segments, int level,
                                                                     Tasks::CancellationToken token);

    // Starts rewriting the segments of several groups ahead of their streams (a Word run's
    // paragraphs, in the order they will be asked for), decoded side by side. The queue
    // belongs to `token`'s run: a later stream under that same token at the same level takes
    // the rewrite of each of its segments from here, in order, instead of starting it anew;
    // what it takes streams exactly as its own would. Other callers' streams never take
    // from it or stop it. What is not taken stops when the handle is dropped, the token is
    // cancelled, StopGeneration runs or the run asks at another level (its strength was
    // changed). Without a model, or with a token that cannot be cancelled, nothing is queued.
    static std::shared_ptr<QueuedRewrites> RewriteAhead(const QList<Models::SplitSegmentList>& groups, int level,
                                                        Tasks::CancellationToken token);

    // Whether `folder` (its top level only) holds a file named like "nogpu*.txt", letters
    // compared without regard to case. Throws std::runtime_error when it cannot be read.
    static bool HasNoGpuMarker(const QString& folder);

    static const QString SystemPrompt;
};

}  // namespace TessalineQuillmere::Service
