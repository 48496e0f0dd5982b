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

    viewModel_ = dataContext ? dataContext : &NavigationManager::TxtRewriteViewModel();

    viewModel_->RewriteAllRequested = [this](Tasks::CancellationToken token) -> QCoro::Task<> {
        const bool prepared = co_await viewModel_->PrepareSplitAsync(editor_->GetOriginalText(), token);
        if (!prepared)
            co_return;
        co_await editor_->RewriteAllAsync(token);
    };

    editor_->AddRewriteRequestedHandler([this](int line, QString text, Tasks::CancellationToken token) -> QCoro::Task<> {
        auto onChunk = [this, line](const QString& chunk) { editor_->AppendChunk(line, chunk); };
        co_await viewModel_->RewriteLineAsync(line, std::move(text), std::move(onChunk), token);
    });
}

}  // namespace TessalineQuillmere
