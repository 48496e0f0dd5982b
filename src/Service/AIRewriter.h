#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/RewriteResult.h"
#include "Models/SplitSegment.h"
#include "Service/Api/ApiCallResult.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Service {

class QueuedRewrites;

// The rewriting engine as the pages see it: segments a text into lines, rewrites one
// group of segments into a callback piece by piece, stops every running rewrite.
// Stateless; one instance serves the process. Call it from a thread with an event loop
// (the UI thread): callbacks come back on that thread.
class AIRewriter {
public:
    // The text's segments grouped by line; a failed segmentation passes its code and
    // message on. A null text counts as empty. Errors of the step (cancellation too) are
    // not caught.
    QCoro::Task<Api::ApiCallResult<QList<Models::SplitSegmentList>>> SplitTxtAsync(QString text,
                                                                                 Tasks::CancellationToken token);

    // Streams the rewrite of `segments` into `onChunk`, on the calling thread, one call at
    // a time, in order; empty pieces are not handed on. Never ends with an error: a
    // cancellation (the token or Stop) logs "The client canceled the request", any other
    // failure (the stream's or the callback's) is logged as "Local segment rewrite
    // failed"; both end the call normally.
    QCoro::Task<void> RewriteSegmentsAsync(int level, Models::SplitSegmentList segments,
                                           std::function<void(const QString&)> onChunk,
                                           Tasks::CancellationToken token);

    // Starts rewriting groups of segments ahead (a Word run's paragraphs, in the order
    // they will be asked for) so that the run's later RewriteSegmentsAsync calls, under the
    // same token and at the same level, find their rewrites under way; nobody else's calls
    // use or stop them. Keep the handle while those calls run; dropping it, cancelling the
    // token or Stop ends what is left. Null when there is nothing to queue.
    std::shared_ptr<QueuedRewrites> RewriteAhead(int level, const QList<Models::SplitSegmentList>& groups,
                                                 Tasks::CancellationToken token);

    // Ends every running rewrite.
    QCoro::Task<Models::RewriteResult> Stop();
};

}  // namespace TessalineQuillmere::Service
