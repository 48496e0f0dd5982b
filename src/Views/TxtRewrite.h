#pragma once

#include <QWidget>

namespace TessalineQuillmere {

namespace Controls {
class AIDiffEditor;
}
namespace ViewModels {
class TxtRewriteViewModel;
}

// The text page: the two-pane diff editor, wired to the page's view model. The view model
// asks for a run, the view segments the left text through it and lets the editor request
// every line, whose chunks come back into the right pane.
class TxtRewrite : public QWidget {
    Q_OBJECT
public:
    // The data context is the registry's text page view model; tests hand in their own.
    explicit TxtRewrite(ViewModels::TxtRewriteViewModel* dataContext = nullptr, QWidget* parent = nullptr);

    ViewModels::TxtRewriteViewModel* DataContext() const { return viewModel_; }
    Controls::AIDiffEditor* Editor() const { return editor_; }

private:
    Controls::AIDiffEditor* editor_ = nullptr;
    ViewModels::TxtRewriteViewModel* viewModel_ = nullptr;
};

}  // namespace TessalineQuillmere
