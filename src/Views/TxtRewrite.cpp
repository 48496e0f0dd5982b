/*
 * Fills the page with a diff editor and joins it to the view model through two callbacks. A run
 * starts in the view model, which calls RewriteAllRequested; the editor's text is first prepared
 * by the view model, and then the editor requests its lines through the second handler.
 */
#include "Views/TxtRewrite.h"

#include <QVBoxLayout>

#include "Controls/AIDiffEditor/AIDiffEditor.h"
#include "NavigationManager.h"
#include "ViewModels/TxtRewriteViewModel.h"

namespace TessalineQuillmere {

TxtRewrite::TxtRewrite(ViewModels::TxtRewriteViewModel* dataContext, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* editor = new Controls::AIDiffEditor;
    editor->setObjectName(QStringLiteral("MyEditor"));
    layout->addWidget(editor);
    editor_ = findChild<Controls::AIDiffEditor*>(QStringLiteral("MyEditor"));

    // Without a data context the page uses the shared view model from NavigationManager.
    viewModel_ = dataContext ? dataContext : &NavigationManager::TxtRewriteViewModel();

    viewModel_->RewriteAllRequested = [this](Tasks::CancellationToken token) -> QCoro::Task<> {
        // Named values only: g++ 12 mishandles temporary arguments inside a co_await.
        QString text = editor_->GetOriginalText();
        const bool prepared = co_await viewModel_->PrepareSplitAsync(std::move(text), token);
        // Without a prepared split there are no lines to request, so the run ends here.
        if (!prepared)
            co_return;
        std::optional<std::set<int>> noLinesKept;
        co_await editor_->RewriteAllAsync(token, std::move(noLinesKept));
    };

    editor_->AddRewriteRequestedHandler([this](int line, QString text, Tasks::CancellationToken token) -> QCoro::Task<> {
        // The handler remembers its line number, so each chunk is added to the line it was made
        // for.
        ViewModels::TxtRewriteViewModel::ChunkHandler onChunk = [this, line](const QString& chunk) {
            editor_->AppendChunk(line, chunk);
        };
        co_await viewModel_->RewriteLineAsync(line, std::move(text), std::move(onChunk), token);
    });
}

}  // namespace TessalineQuillmere
