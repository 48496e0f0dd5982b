#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/SplitSegment.h"
#include "Service/Api/ApiCallResult.h"
#include "Tasks/Cancellation.h"
#include "ViewModels/Interface/RewriteVMInterface.h"
#include "ViewModels/ViewModelBase.h"

namespace TessalineQuillmere::ViewModels {

// The text page's run: one command starts it and, pressed again, stops it. The whole text
// is segmented once per run and the segments are cached per line; each line the editor asks
// for is rewritten from that cache, its chunks going to the speed statistics and back to the
// editor. Lives on the UI thread.
class TxtRewriteViewModel : public ViewModelBase, public Interface::RewriteVMInterface {
    Q_OBJECT
public:
    using LineGroups = QList<Models::SplitSegmentList>;
    using SplitResult = Service::Api::ApiCallResult<LineGroups>;
    using ChunkHandler = std::function<void(const QString&)>;

    // The rewriter's two calls. Left empty, they go to the registry's AIRewriter; tests
    // script them.
    struct Rewriter {
        std::function<QCoro::Task<SplitResult>(QString text, Tasks::CancellationToken token)> SplitTxtAsync;
        std::function<QCoro::Task<>(int level, Models::SplitSegmentList segments, ChunkHandler onChunk,
                                    Tasks::CancellationToken token)>
            RewriteSegmentsAsync;
    };

    explicit TxtRewriteViewModel(Rewriter rewriter = {});
    ~TxtRewriteViewModel() override;

    TQ_OBSERVABLE_PROPERTY(int, RewriteStrength, 2)
    TQ_OBSERVABLE_PROPERTY(bool, IsRewriting, false)
    TQ_OBSERVABLE_PROPERTY(bool, IsRewriteBusy, false)

    UiKit::AsyncRelayCommand* RewriteAllCommand() override;
    TQ_COMPUTED_PROPERTY(UiKit::AsyncRelayCommand*, RewriteAllCommand)

    // Raised once per run with the run's token; the view answers with the whole run.
    std::function<QCoro::Task<>(Tasks::CancellationToken token)> RewriteAllRequested;

    QCoro::Task<> RewriteAllAsync();
    QCoro::Task<bool> PrepareSplitAsync(QString text, Tasks::CancellationToken token);
    QCoro::Task<> RewriteLineAsync(int line, QString text, ChunkHandler onChunk, Tasks::CancellationToken token);
    // Completes once the user has closed the "Failed" box.
    QCoro::Task<> ShowSplitErrorAsync(QString message);

private:
    void DropSegmentCache();

    Rewriter rewriter_;
    UiKit::AsyncRelayCommand* rewriteAllCommand_ = nullptr;
    std::unique_ptr<Tasks::CancellationTokenSource> cancellation_;
    std::optional<LineGroups> segmentCache_;
    bool prepared_ = false;
};

}  // namespace TessalineQuillmere::ViewModels
