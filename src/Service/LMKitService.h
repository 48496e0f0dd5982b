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
    // nothing runs until it is first read. Read it on a thread with an event loop; each
    // item resumes the reader there. Ends with Tasks::OperationCanceledException when
    // `token` is cancelled or StopGeneration runs; when the reader stops reading early,
    // generation stops too.
    static QCoro::AsyncGenerator<QString> RewriteSegmentsStreamAsync(Models::SplitSegmentList segments, int level,
                                                                     Tasks::CancellationToken token);

    // Whether `folder` (its top level only) holds a file named like "nogpu*.txt", letters
    // compared without regard to case. Throws std::runtime_error when it cannot be read.
    static bool HasNoGpuMarker(const QString& folder);

    static const QString SystemPrompt;
};

}  // namespace TessalineQuillmere::Service
