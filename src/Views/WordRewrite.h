#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace TessalineQuillmere {

namespace Controls {
class FileUploader;
class StreamingDiffEditor;
}  // namespace Controls
namespace UiKit {
class GroupBox;
class IconButton;
class ProgressRing;
}  // namespace UiKit
namespace Models {
struct WordRewriteParagraph;
}
namespace ViewModels {
class WordRewriteViewModel;
}

// The Word page: on the left the file picker and the sixteen protection options, on the right
// the paper-plane placeholder until a document is chosen, then the progress ring with the
// counts, the streaming result of the paragraph in work, the button that reveals the saved
// copy and the completion line. The view only binds; it carries the view model's paragraph
// events to the result view on the UI thread.
class WordRewrite : public QWidget {
    Q_OBJECT
public:
    // The data context is the registry's Word page view model; tests hand in their own.
    explicit WordRewrite(ViewModels::WordRewriteViewModel* dataContext = nullptr, QWidget* parent = nullptr);

    ViewModels::WordRewriteViewModel* DataContext() const { return viewModel_; }
    Controls::StreamingDiffEditor* DiffView() const { return diffView_; }

    // For inspection.
    Controls::FileUploader* Uploader() const { return uploader_; }
    const QList<QCheckBox*>& ProtectionBoxes() const { return protectionBoxes_; }
    UiKit::GroupBox* PlaceholderBox() const { return placeholderBox_; }
    QWidget* ProgressArea() const { return progressArea_; }
    UiKit::ProgressRing* Ring() const { return ring_; }
    QLabel* TotalText() const { return totalText_; }
    QLabel* ToRewriteText() const { return toRewriteText_; }
    QLabel* CompletedText() const { return completedText_; }
    UiKit::IconButton* OpenButton() const { return openButton_; }
    QLabel* CompletionLine() const { return completionLine_; }

    void OnRewriteParagraphStarted(const Models::WordRewriteParagraph& paragraph);
    void AppendChunkToDiffView(const QString& chunk);
    void FinishStreaming();

private:
    QWidget* BuildSettingsBox();
    QWidget* BuildPlaceholderBox();
    QWidget* BuildProgressArea();
    void StartStreaming(const Models::WordRewriteParagraph& paragraph);

    ViewModels::WordRewriteViewModel* viewModel_;
    Controls::StreamingDiffEditor* diffView_ = nullptr;
    Controls::FileUploader* uploader_ = nullptr;
    QList<QCheckBox*> protectionBoxes_;
    UiKit::GroupBox* placeholderBox_ = nullptr;
    QWidget* progressArea_ = nullptr;
    UiKit::ProgressRing* ring_ = nullptr;
    QLabel* totalText_ = nullptr;
    QLabel* toRewriteText_ = nullptr;
    QLabel* completedText_ = nullptr;
    UiKit::IconButton* openButton_ = nullptr;
    QLabel* completionLine_ = nullptr;
};

}  // namespace TessalineQuillmere
