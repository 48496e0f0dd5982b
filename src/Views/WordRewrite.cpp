#include "Views/WordRewrite.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Controls/FileUploader/FileUploader.h"
#include "Controls/StreamingDiffEditor/StreamingDiffEditor.h"
#include "Models/WordRewriteParagraph.h"
#include "NavigationManager.h"
#include "UiKit/Controls/ElidedLabel.h"
#include "UiKit/Controls/GroupBox.h"
#include "UiKit/Controls/IconButton.h"
#include "UiKit/Controls/ProgressRing.h"
#include "UiKit/Controls/WrappingCheckBox.h"
#include "UiKit/Mvvm/AsyncRelayCommand.h"
#include "UiKit/Mvvm/Binding.h"
#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"
#include "UiKit/Threading/Dispatcher.h"
#include "ViewModels/WordRewriteViewModel.h"
#include "Views/ThemedColor.h"
#include "Views/WordRewriteAirplaneAnimation.h"

namespace TessalineQuillmere {

namespace {

using ViewModels::WordRewriteViewModel;
using ProtectProperty = UiKit::PropertyRef<bool> (WordRewriteViewModel::*)();

// The protection options in the order of WordRewriteProtectionOptions.
struct ProtectionOption {
    const char* Caption;
    ProtectProperty Property;
};
// One row makes one check box: BuildSettingsBox walks the table from top to bottom, so the row
// order is also the order on screen and in protectionBoxes_.
const ProtectionOption ProtectionOptions[] = {
    {"Tables", &WordRewriteViewModel::ProtectTablesProperty},
    {"Images / Shapes / Text Boxes", &WordRewriteViewModel::ProtectImagesShapesAndTextBoxesProperty},
    {"Equations", &WordRewriteViewModel::ProtectMathProperty},
    {"Hyperlinks", &WordRewriteViewModel::ProtectHyperlinksProperty},
    {"Field Codes / Page Numbers / References", &WordRewriteViewModel::ProtectFieldsProperty},
    {"Footnotes / Endnotes", &WordRewriteViewModel::ProtectFootnotesAndEndnotesProperty},
    {"Tracked Changes", &WordRewriteViewModel::ProtectRevisionsProperty},
    {"Table of Contents / Content Controls", &WordRewriteViewModel::ProtectTocAndSdtProperty},
    {"Comments", &WordRewriteViewModel::ProtectCommentsProperty},
    {"Headings / Outline", &WordRewriteViewModel::ProtectHeadingsProperty},
    {"Bookmarks", &WordRewriteViewModel::ProtectBookmarksProperty},
    {"Permission Ranges", &WordRewriteViewModel::ProtectPermissionsProperty},
    {"Hidden Text", &WordRewriteViewModel::ProtectHiddenTextProperty},
    {"Page / Section Breaks", &WordRewriteViewModel::ProtectPageBreaksAndSectionMarksProperty},
    {"Smart Tags / Custom XML", &WordRewriteViewModel::ProtectSmartTagsAndCustomXmlProperty},
    {"Embedded Objects / External Content", &WordRewriteViewModel::ProtectAltChunksAndEmbeddedObjectsProperty},
};

// A small filled circle in a theme colour.
class Dot : public QWidget {
public:
    Dot(QString colorKey, QWidget* parent = nullptr) : QWidget(parent), colorKey_(std::move(colorKey)) {
        setFixedSize(8, 8);
        // Asks for a repaint when the theme changes. That is enough, because paintEvent looks the
        // colour up by its key each time instead of keeping a colour.
        connect(&UiKit::ThemeManager::Instance(), &UiKit::ThemeManager::Changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(UiKit::ThemeColor(colorKey_));
        painter.drawEllipse(rect());
    }

private:
    QString colorKey_;
};

QLabel* Label(const QString& text, const QStringList& classes, bool semiBold = false) {
    auto* label = new QLabel(text);
    UiKit::SetStyleClasses(label, classes);
    if (semiBold) {
        QFont font = label->font();
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
    }
    return label;
}

// The caption that both the settings box and the result box carry.
QWidget* RewriteSettingsHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Dot(QStringLiteral("SemiColorSuccess")));
    row->addWidget(Label(QStringLiteral("Rewrite Settings"), {QStringLiteral("Success")}, true));
    row->addStretch();
    return header;
}

// The thickness is a QMargins, so its numbers run left, top, right, bottom: {8, 8, 24, 24} gives
// thin left and top edges and thick right and bottom ones.
UiKit::GroupBox* Box(const QString& borderKey, const QMargins& thickness, int radius, int headerSpacing) {
    auto* box = new UiKit::GroupBox;
    box->SetBorderColorKey(borderKey);
    box->SetBorderThickness(thickness);
    box->SetCornerRadius(radius);
    box->SetHeaderSpacing(headerSpacing);
    return box;
}

// The widget inside a frame of empty margins, as a layout margin around an element.
QWidget* WithMargins(QWidget* content, const QMargins& margins) {
    // The layout makes the frame the parent of the content, so the frame deletes it. To hide the
    // content without leaving its margins behind, hide the returned frame.
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(margins);
    layout->addWidget(content);
    return frame;
}

}  // namespace

// Without a data context the page uses the shared view model from NavigationManager.
WordRewrite::WordRewrite(ViewModels::WordRewriteViewModel* dataContext, QWidget* parent)
    : QWidget(parent), viewModel_(dataContext ? dataContext : &NavigationManager::WordRewriteViewModel()) {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // One third and two thirds of the width, whatever the texts inside: no text sets a
    // column's width, each wraps or elides in the column it gets.
    QWidget* settings = BuildSettingsBox();
    // Ignored drops the size hint, so the stretch factors 1 and 2 share out the width: 900 pixels
    // become 300 and 600.
    settings->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    root->addWidget(settings, 1);

    auto* right = new QWidget;
    right->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(BuildPlaceholderBox());
    column->addWidget(BuildProgressArea());
    root->addWidget(right, 2);

    // The editor is made in BuildProgressArea and found by its name, so this has to follow the
    // building and precede the handlers, which use diffView_.
    diffView_ = findChild<Controls::StreamingDiffEditor*>(QStringLiteral("DiffView"));

    // The handlers stay with the view model and are not removed here, so they can outlive the
    // page. The QPointer turns null when the page is destroyed, and later events are then ignored.
    QPointer<WordRewrite> self(this);
    viewModel_->RewriteParagraphStarted.Add([self](Models::WordRewriteParagraph paragraph) {
        if (self)
            self->OnRewriteParagraphStarted(paragraph);
    });
    viewModel_->RewriteChunkReceived.Add([self](QString chunk) {
        if (self)
            self->AppendChunkToDiffView(chunk);
    });
    viewModel_->RewriteParagraphFinished.Add([self] {
        if (self)
            self->FinishStreaming();
    });
}

QWidget* WordRewrite::BuildSettingsBox() {
    auto* box = Box(QStringLiteral("SemiColorSuccess"), {8, 8, 24, 24}, 48, 12);
    box->SetPadding({2, 2, 2, 2});
    box->SetHeader(RewriteSettingsHeader());

    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(0);

    uploader_ = new Controls::FileUploader;
    uploader_->setFixedHeight(180);
    uploader_->SetAllowedExtensions(QStringLiteral(".docx;"));
    UiKit::BindOneWayToSource(viewModel_->HasFileProperty(), uploader_, &Controls::FileUploader::HasFile,
                              &Controls::FileUploader::HasFileChanged);
    UiKit::BindOneWayToSource(viewModel_->SelectedFilePathProperty(), uploader_,
                              &Controls::FileUploader::SelectedFilePath, &Controls::FileUploader::SelectedFilePathChanged);
    uploader_->SetUploadCommand(viewModel_->UploadedFileCommand());
    // A file the analysis cannot read is rejected like a file of the wrong type.
    UiKit::BindOneWay(viewModel_->AnalysisErrorMessageProperty(), uploader_,
                      [](Controls::FileUploader* uploader, const QString& message) {
                          if (!message.isEmpty())
                              uploader->Reject(message);
                      });
    rows->addWidget(WithMargins(uploader_, {10, 10, 10, 10}));

    auto* caption = Label(QStringLiteral("Protect the following elements (checked = not rewritten)"),
                          {QStringLiteral("Quaternary")}, true);
    caption->setWordWrap(true);
    rows->addWidget(WithMargins(caption, {20, 8, 20, 4}));

    auto* list = new QWidget;
    auto* outer = new QVBoxLayout(list);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(10);
    auto* boxes = new QVBoxLayout;
    boxes->setSpacing(4);
    outer->addLayout(boxes);
    for (const ProtectionOption& option : ProtectionOptions) {
        auto* check = new UiKit::WrappingCheckBox(QString::fromUtf8(option.Caption));
        UiKit::BindTwoWay((viewModel_->*option.Property)(), check, &QCheckBox::isChecked, &QCheckBox::setChecked,
                          &QCheckBox::toggled);
        boxes->addWidget(check);
        protectionBoxes_.append(check);
    }
    rows->addWidget(WithMargins(list, {5, 5, 5, 5}));
    rows->addStretch(1);

    // The picker and the fixed rows leave the options little height in a short window, so
    // the whole column scrolls rather than the list alone: scrolled down, the options have
    // the box's full height.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    box->SetContent(scroll);
    return box;
}

QWidget* WordRewrite::BuildPlaceholderBox() {
    placeholderBox_ = Box(QStringLiteral("SemiColorSecondary"), {2, 2, 2, 2}, 12, 12);
    auto* header = Label(QStringLiteral("Please select a file first"), {}, true);
    Views::UseThemeColors(header, QStringLiteral("SemiColorSecondary"));
    placeholderBox_->SetHeader(header);
    placeholderBox_->SetContent(new Views::WordRewriteAirplaneAnimation);
    // The margin frame hides with the box, or it would keep an empty strip above the progress area.
    QWidget* frame = WithMargins(placeholderBox_, {20, 20, 20, 20});
    // Shown while no file is chosen. The progress area is bound to the same property the other way
    // round, so one of the two is visible at a time.
    UiKit::BindOneWay(viewModel_->HasFileProperty(), frame,
                      [](QWidget* placeholder, bool hasFile) { placeholder->setVisible(!hasFile); });
    return frame;
}

QWidget* WordRewrite::BuildProgressArea() {
    progressArea_ = new QWidget;
    auto* rows = new QVBoxLayout(progressArea_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto* summary = new QWidget;
    summary->setFixedHeight(120);
    auto* summaryRow = new QHBoxLayout(summary);
    summaryRow->setContentsMargins(0, 0, 0, 0);
    summaryRow->setSpacing(0);
    summaryRow->addStretch();
    ring_ = new UiKit::ProgressRing;
    ring_->setFixedSize(80, 80);
    ring_->SetRange(0, 1);
    ring_->SetThickness(20);
    ring_->SetShowProgressText(true);
    UiKit::BindOneWay(viewModel_->ProgressValueProperty(), ring_,
                      [](UiKit::ProgressRing* ring, float value) { ring->SetValue(value); });
    summaryRow->addWidget(WithMargins(ring_, {10, 10, 10, 10}), 0, Qt::AlignVCenter);

    auto* counts = new QVBoxLayout;
    counts->setContentsMargins(20, 0, 0, 0);
    counts->setAlignment(Qt::AlignCenter);
    totalText_ = Label({}, {QStringLiteral("Warning"), QStringLiteral("H6"), QStringLiteral("TitleTextBlock")});
    toRewriteText_ = Label({}, {QStringLiteral("Success")});
    completedText_ = Label({}, {QStringLiteral("Quaternary")});
    UiKit::BindOneWay(viewModel_->TotalParagraphCountProperty(), totalText_, &QLabel::setText,
                      [](int count) { return QStringLiteral("%1 sections total").arg(count); });
    UiKit::BindOneWay(viewModel_->RewriteParagraphCountProperty(), toRewriteText_, &QLabel::setText,
                      [](int count) { return QStringLiteral("%1 sections to rewrite").arg(count); });
    UiKit::BindOneWay(viewModel_->CompletedRewriteParagraphCountProperty(), completedText_, &QLabel::setText,
                      [](int count) { return QStringLiteral("%1 sections completed").arg(count); });
    counts->addWidget(totalText_);
    counts->addWidget(toRewriteText_);
    counts->addWidget(completedText_);
    summaryRow->addLayout(counts);
    summaryRow->addStretch();
    rows->addWidget(summary);

    auto* resultBox = Box(QStringLiteral("SemiOrange5"), {8, 8, 20, 20}, 38, 22);
    resultBox->SetPadding({2, 2, 2, 2});
    resultBox->SetHeader(RewriteSettingsHeader());
    auto* diffView = new Controls::StreamingDiffEditor;
    diffView->setObjectName(QStringLiteral("DiffView"));
    diffView->SetTitle(QStringLiteral("Current Rewrite Progress"));
    diffView->SetEditorFontSize(18);
    UiKit::BindOneWay(viewModel_->OriginalTextProperty(), diffView, &Controls::StreamingDiffEditor::SetOriginalText);
    resultBox->SetContent(diffView);
    rows->addWidget(WithMargins(resultBox, {20, 20, 20, 0}), 1);

    auto* buttonRow = new QWidget;
    buttonRow->setFixedHeight(50);
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    openButton_ = new UiKit::IconButton(QStringLiteral("Open Rewritten File Location"));
    UiKit::SetStyleClasses(openButton_, {QStringLiteral("Primary")});
    auto* open = UiKit::BindCommand(openButton_, viewModel_->OpenRewrittenFileLocationCommand());
    UiKit::BindOneWay(viewModel_->HasRewrittenFileProperty(), open,
                      [](UiKit::CommandBinding* binding, bool hasFile) { binding->SetIsEnabled(hasFile); });
    buttonLayout->addWidget(openButton_, 0, Qt::AlignCenter);
    rows->addWidget(buttonRow);

    // The saved copy's path can be longer than the column: the line keeps the start and the
    // file name and shows the whole text in its tool tip. Its row stays when it is hidden, so
    // the page does not move when it appears. It keeps the result box's side margins, which
    // hold it clear of the page frame's rounded corners.
    auto* completionLine = new UiKit::ElidedLabel;
    completionLine_ = completionLine;
    UiKit::SetStyleClasses(completionLine_, {QStringLiteral("Success")});
    completionLine_->setFixedHeight(20);
    completionLine_->setAlignment(Qt::AlignCenter);
    QSizePolicy keepRow = completionLine_->sizePolicy();
    keepRow.setRetainSizeWhenHidden(true);
    completionLine_->setSizePolicy(keepRow);
    UiKit::BindOneWay(viewModel_->CurrentRewriteStatusProperty(), completionLine, &UiKit::ElidedLabel::SetText);
    UiKit::BindOneWay(viewModel_->HasRewrittenFileProperty(), completionLine_, &QWidget::setVisible);
    rows->addWidget(WithMargins(completionLine_, {20, 0, 20, 0}));

    UiKit::BindOneWay(viewModel_->HasFileProperty(), progressArea_, &QWidget::setVisible);
    return progressArea_;
}

// Touches the diff view only on the UI thread. A call already there is handled at once; from
// another thread the work is posted, and this method can return before it runs. Chunk and finish
// calls take the same way, so start, chunks and end keep their order only if the dispatcher runs
// posts in the order they were made.
void WordRewrite::OnRewriteParagraphStarted(const Models::WordRewriteParagraph& paragraph) {
    UiKit::Dispatcher& ui = UiKit::Dispatcher::UIThread();
    if (ui.CheckAccess()) {
        StartStreaming(paragraph);
        return;
    }
    // The paragraph is captured by value, because the reference may be gone when the post runs.
    // The page may be gone too, so the QPointer is tested inside the post.
    ui.Post([self = QPointer<WordRewrite>(this), paragraph] {
        if (self)
            self->StartStreaming(paragraph);
    });
}

// Must run on the UI thread. The paragraph's text goes in first, so that the stream starts against
// the right original.
void WordRewrite::StartStreaming(const Models::WordRewriteParagraph& paragraph) {
    diffView_->SetOriginalText(paragraph.Text);
    diffView_->StartStreaming();
}

// Adds a piece of rewritten text to the paragraph being streamed, so it belongs between
// StartStreaming and FinishStreaming.
void WordRewrite::AppendChunkToDiffView(const QString& chunk) {
    UiKit::Dispatcher& ui = UiKit::Dispatcher::UIThread();
    if (ui.CheckAccess()) {
        diffView_->AppendChunk(chunk);
        return;
    }
    // The post needs only the editor, so it holds a QPointer to that instead of the page, with its
    // own copy of the chunk; if the editor is gone, the chunk is dropped.
    ui.Post([view = QPointer<Controls::StreamingDiffEditor>(diffView_), chunk] {
        if (view)
            view->AppendChunk(chunk);
    });
}

// Ends the stream that StartStreaming began, by the same way as the chunks. An end posted from
// another thread has to arrive after the last chunk, or text would come after the stream was
// finished.
void WordRewrite::FinishStreaming() {
    UiKit::Dispatcher& ui = UiKit::Dispatcher::UIThread();
    if (ui.CheckAccess()) {
        diffView_->FinishStreaming();
        return;
    }
    ui.Post([view = QPointer<Controls::StreamingDiffEditor>(diffView_)] {
        if (view)
            view->FinishStreaming();
    });
}

}  // namespace TessalineQuillmere
