/*
 * Turns a click or a drop into one accepted file or a visible error. OpenPickerAsync and dropEvent
 * both lead to AcceptFileAsync, which checks the extension, then the size, and ends either in Fail
 * or in SetFile, the FileSelected signal and the upload command. CurrentState derives the look
 * from errorMessage_, dragging_ and hasFile_, and RefreshVisual rebuilds texts, colours and the
 * clear button from it. Code that changes one of those fields has to call RefreshVisual
 * afterwards, since SetFile does not.
 */
#include "Controls/FileUploader/FileUploader.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Threading/Dispatcher.h"

namespace TessalineQuillmere::Controls {

namespace {

struct Brushes {
    QColor idleOutline{"#C0C6CF"}, idleFill{"#08000000"}, idleText{"#8A929E"};
    QColor dragOutline{"#2F6BFF"}, dragFill{"#142F6BFF"};
    QColor selectedOutline{"#22C55E"}, selectedFill{"#1422C55E"}, selectedText{"#16A34A"};
    QColor errorOutline{"#EF4444"}, errorFill{"#14EF4444"}, errorText{"#DC2626"};
};
const Brushes& Colours() {
    static const Brushes brushes;
    return brushes;
}

// Skipping empty parts lets separators stand side by side: ".docx; .pdf" gives ".docx" and ".pdf",
// without an empty piece between them.
QStringList SplitExtensions(const QString& allowed) {
    static const QRegularExpression separators(QStringLiteral("[;, ]"));
    return allowed.split(separators, Qt::SkipEmptyParts);
}

// Title and patterns are taken by value because the coroutine is suspended while the dialog is
// open, and references to a caller's temporaries could dangle by then.
QCoro::Task<QList<QUrl>> DialogPicker(QWidget* parent, QString title, QStringList patterns) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!patterns.isEmpty())
        dialog->setNameFilter(QStringLiteral("Allowed files (%1)").arg(patterns.join(u' ')));
    // The choice is kept as it is made, and the dialog goes only after the await has resumed
    // (deleting it on close would drop the resumption with it).
    auto chosen = std::make_shared<QList<QUrl>>();
    // Qt's own dialog reports paths, a platform dialog may report addresses.
    QObject::connect(dialog, &QFileDialog::filesSelected, [chosen](const QStringList& paths) {
        chosen->clear();
        for (const QString& path : paths)
            chosen->append(QUrl::fromLocalFile(path));
    });
    QObject::connect(dialog, &QFileDialog::urlsSelected, [chosen](const QList<QUrl>& urls) { *chosen = urls; });
    // open() returns at once, so the event loop goes on and the coroutine waits for finished,
    // which comes on cancel too; the list then stays empty.
    dialog->open();
    // The dialog is a child of parent and may be destroyed along with it, so it is touched after
    // the wait only through this guard.
    QPointer<QFileDialog> guard(dialog);
    co_await qCoro(dialog, &QDialog::finished);
    if (guard)
        guard->deleteLater();
    co_return *chosen;
}

// One picker serves every uploader in the process. It is returned by reference so that
// SetFilePicker can replace it.
FileUploader::FilePicker& Picker() {
    static FileUploader::FilePicker picker = DialogPicker;
    return picker;
}

void Colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Labels may carry a style sheet colour too; the inline one wins.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
}

// Only local files can be read; a link dragged from a browser offers an address, not a file.
QList<QUrl> LocalFiles(const QMimeData* data) {
    QList<QUrl> files;
    if (data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files.append(url);
    return files;
}

}  // namespace

// An empty function brings the default dialog back, so the stored picker can be called without a
// check.
void FileUploader::SetFilePicker(FilePicker picker) { Picker() = picker ? std::move(picker) : DialogPicker; }

FileUploader::FileUploader(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(160);
    setAcceptDrops(true);

    iconText_ = new QLabel(QStringLiteral("☁"));
    primaryText_ = new QLabel;
    secondaryText_ = new QLabel;
    clearButton_ = new QPushButton(QStringLiteral("Remove File"));
    iconText_->setObjectName(QStringLiteral("IconText"));
    primaryText_->setObjectName(QStringLiteral("PrimaryText"));
    secondaryText_->setObjectName(QStringLiteral("SecondaryText"));
    clearButton_->setObjectName(QStringLiteral("ClearButton"));
    QFont iconFont = font();
    iconFont.setPixelSize(34);
    iconText_->setFont(iconFont);
    QFont primaryFont = font();
    primaryFont.setPixelSize(14);
    primaryFont.setWeight(QFont::DemiBold);
    primaryText_->setFont(primaryFont);
    QFont secondaryFont = font();
    secondaryFont.setPixelSize(12);
    secondaryText_->setFont(secondaryFont);
    // The labels cover much of the area; letting mouse events through means that a click on them
    // still opens the picker. Only the two texts wrap, not the icon.
    for (QLabel* label : {iconText_, primaryText_, secondaryText_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(label != iconText_);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    UiKit::SetStyleClasses(clearButton_, {QStringLiteral("Small"), QStringLiteral("Danger")});
    clearButton_->setCursor(Qt::PointingHandCursor);
    clearButton_->hide();
    connect(clearButton_, &QPushButton::clicked, this, &FileUploader::Clear);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    layout->addStretch(1);
    layout->addWidget(iconText_);
    layout->addWidget(primaryText_);
    layout->addWidget(secondaryText_);
    layout->addSpacing(4);
    layout->addWidget(clearButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    fillTransition_.setDuration(150);
    // The animation drives fill_, which paintEvent reads, so the background fades while the
    // outline changes at once.
    connect(&fillTransition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        fill_ = value.value<QColor>();
        update();
    });
    // The first RefreshVisual uses this as the start of its fade. That call comes last because it
    // needs the labels, the button and the layout in place.
    fill_ = Qt::transparent;
    RefreshVisual();
}

// An empty value from outside goes on to Clear, which also resets path, name and hasFile_. During
// SetFile the resetting_ flag blocks this step, because SetFile updates those fields itself.
void FileUploader::SetSelectedFile(const QUrl& file) {
    if (file == selectedFile_)
        return;
    selectedFile_ = file;
    emit SelectedFileChanged(file);
    if (!resetting_ && file.isEmpty() && hasFile_)
        Clear();
}

void FileUploader::SetErrorMessage(const QString& message) {
    // QString treats null and empty as equal, so the null state is compared separately; otherwise
    // a change from one to the other would go unreported. Neither of them counts as an error in
    // CurrentState.
    if (message == errorMessage_ && message.isNull() == errorMessage_.isNull())
        return;
    errorMessage_ = message;
    emit ErrorMessageChanged(message);
    RefreshVisual();
}

void FileUploader::SetIdlePrimaryText(const QString& text) {
    idlePrimaryText_ = text;
    RefreshVisual();
}

void FileUploader::SetIdleSecondaryText(const QString& text) {
    idleSecondaryText_ = text;
    RefreshVisual();
}

// Signals go out field by field, in the order file, path, name, hasFile, and only for values that
// changed. A handler of SelectedFileChanged therefore still sees the old path and name;
// FileSelected, FileCleared and FileRejected come once the fields agree.
void FileUploader::SetFile(const QUrl& file, const QString& path, const QString& name, bool hasFile) {
    // hasFile_ is still true while a held file is being dropped, so without the flag
    // SetSelectedFile would call Clear. After Fail that would wipe the message just set, and after
    // Clear it would emit FileCleared twice.
    resetting_ = true;
    SetSelectedFile(file);
    resetting_ = false;
    if (path != selectedFilePath_ || path.isNull() != selectedFilePath_.isNull()) {
        selectedFilePath_ = path;
        emit SelectedFilePathChanged(path);
    }
    if (name != fileName_ || name.isNull() != fileName_.isNull()) {
        fileName_ = name;
        emit FileNameChanged(name);
    }
    if (hasFile != hasFile_) {
        hasFile_ = hasFile;
        emit HasFileChanged(hasFile);
    }
}

// The final RefreshVisual is needed because the one in SetErrorMessage runs before the file is
// dropped, and not at all when there was no message. FileCleared is emitted even if no file was
// held.
void FileUploader::Clear() {
    SetErrorMessage(QString());
    SetFile(QUrl(), QString(), QString(), false);
    RefreshVisual();
    emit FileCleared();
}

// Drops a file accepted earlier as well, so a rejected choice never leaves the previous one
// selected behind the error.
void FileUploader::Fail(const QString& message) {
    SetErrorMessage(message);
    SetFile(QUrl(), QString(), QString(), false);
    RefreshVisual();
    emit FileRejected({message});
}

// "docx;.pdf" gives "*.docx" and "*.pdf". A blank list gives no patterns, and the default dialog
// then sets no filter.
QStringList FileUploader::BuildFileTypePatterns(const QString& allowedExtensions) {
    QStringList patterns;
    if (allowedExtensions.trimmed().isEmpty())
        return patterns;
    for (const QString& piece : SplitExtensions(allowedExtensions))
        patterns << (piece.startsWith(u'.') ? QStringLiteral("*") + piece : QStringLiteral("*.") + piece);
    return patterns;
}

QCoro::Task<> FileUploader::OpenPickerAsync() {
    // The uploader may be destroyed while the picker is open, so no member may be used after the
    // wait until self has been checked. A cancelled dialog leaves the current file and state
    // alone.
    QPointer<FileUploader> self(this);
    if (!window())
        co_return;
    const QList<QUrl> files = co_await Picker()(window(), QStringLiteral("Select a file"),
                                                BuildFileTypePatterns(allowedExtensions_));
    if (self && !files.isEmpty())
        co_await AcceptFileAsync(files.first());
}

QCoro::Task<> FileUploader::AcceptFileAsync(QUrl file) {
    const QString name = file.fileName();
    const QString path = file.isLocalFile() ? file.toLocalFile() : QString();

    // Dropped files never pass the dialog's filter, so the extension is checked here for both
    // routes.
    if (!allowedExtensions_.trimmed().isEmpty()) {
        // Only the part from the last dot counts: "notes.v2.DOCX" gives ".DOCX" and matches
        // "docx", as case is ignored. A name without a dot gives an empty extension, which matches
        // nothing because every wanted piece starts with a dot.
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString extension = dot >= 0 ? name.mid(dot) : QString();
        bool allowed = false;
        for (const QString& piece : SplitExtensions(allowedExtensions_)) {
            const QString wanted = piece.startsWith(u'.') ? piece : QStringLiteral(".") + piece;
            allowed = allowed || wanted.compare(extension, Qt::CaseInsensitive) == 0;
        }
        if (!allowed) {
            Fail(QStringLiteral("Unsupported file type: ") + extension);
            co_return;
        }
    }

    // A limit below 1 means no limit. A file without a local path has a null path and skips the
    // size check, and a file of exactly the limit passes.
    if (maxFileSizeBytes_ >= 1 && !path.isNull()) {
        // An unreadable size does not stop the file; only a known, larger size does.
        const QFileInfo info(path);
        if (info.exists() && info.isFile() && info.size() > maxFileSizeBytes_) {
            Fail(QStringLiteral("File is too large. The maximum allowed size is ") + FormatSize(maxFileSizeBytes_));
            co_return;
        }
    }

    // An error outranks a file in CurrentState, so the old message has to go or the accepted file
    // would still show as failed.
    SetErrorMessage(QString());
    SetFile(file, path, name, true);
    RefreshVisual();
    emit FileSelected({file, path, name});
    const QVariant parameter = QVariant::fromValue(file);
    // The command is held in a QPointer, which turns null if the command is destroyed, so the test
    // covers that case as well as no command at all.
    if (uploadCommand_ && uploadCommand_->CanExecute(parameter))
        uploadCommand_->Execute(parameter);
}

// 1536 becomes "1.50" and then "1.5 KB"; 1048576 becomes "1.00", then "1." and finally "1 MB". GB
// is the last unit, so 5 * 1024 GB reads "5120 GB", without a group separator.
QString FileUploader::FormatSize(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // "0.##": at most two decimals, no trailing zeros, in the current locale.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString number = locale.toString(value, 'f', 2);
    const QString point = locale.decimalPoint();
    if (number.contains(point)) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + u' ' + QString::fromLatin1(units[unit]);
}

QString FileUploader::TruncateMiddle(const QString& text, int maximum) {
    if (text.isEmpty() || text.size() <= maximum)
        return text;
    // The ellipsis takes one place of the maximum. With 20, the head has 10 and the tail 9, so
    // "quarterly-report-final.docx" becomes "quarterly-…inal.docx" and the extension stays
    // readable.
    const int head = maximum / 2;
    const int tail = maximum - head - 1;
    return text.left(head) + QStringLiteral("…") + text.right(tail);
}

// The order of the tests is the priority: an error stays visible even during a drag, and a drag
// hides the selected file until it leaves or drops.
FileUploader::State FileUploader::CurrentState() const {
    if (!errorMessage_.isEmpty())
        return State::Error;
    if (dragging_)
        return State::Dragging;
    if (!hasFile_)
        return State::Idle;
    return State::Selected;
}

QString FileUploader::IconText() const { return iconText_->text(); }
QString FileUploader::PrimaryText() const { return primaryText_->text(); }
QString FileUploader::SecondaryText() const { return secondaryFull_; }
// isHidden() tells whether the button itself was hidden, so the answer is right even before the
// uploader is on screen, when isVisible() would be false.
bool FileUploader::IsClearButtonVisible() const { return !clearButton_->isHidden(); }

void FileUploader::RefreshVisual() {
    const Brushes& c = Colours();
    QColor fill;
    switch (CurrentState()) {
    case State::Error:
        outline_ = c.errorOutline;
        fill = c.errorFill;
        iconText_->setText(QStringLiteral("⚠"));
        primaryText_->setText(QStringLiteral("Selection failed"));
        secondaryFull_ = errorMessage_;
        for (QLabel* label : {iconText_, primaryText_, secondaryText_})
            Colour(label, c.errorText);
        clearButton_->show();
        break;
    case State::Dragging:
        outline_ = c.dragOutline;
        fill = c.dragFill;
        iconText_->setText(QStringLiteral("⬇"));
        primaryText_->setText(QStringLiteral("Release to select"));
        secondaryFull_ = QStringLiteral("Only one file is accepted");
        for (QLabel* label : {iconText_, primaryText_, secondaryText_})
            Colour(label, c.dragOutline);
        clearButton_->hide();
        break;
    case State::Idle:
        outline_ = c.idleOutline;
        fill = c.idleFill;
        iconText_->setText(QStringLiteral("☁"));
        primaryText_->setText(idlePrimaryText_);
        secondaryFull_ = idleSecondaryText_;
        for (QLabel* label : {iconText_, primaryText_, secondaryText_})
            Colour(label, c.idleText);
        clearButton_->hide();
        break;
    case State::Selected:
        outline_ = c.selectedOutline;
        fill = c.selectedFill;
        iconText_->setText(QStringLiteral("✅"));
        // The name is shortened for display only; FileName() keeps the whole of it.
        primaryText_->setText(fileName_.isNull() ? QStringLiteral("File selected") : TruncateMiddle(fileName_, 20));
        secondaryFull_ = QStringLiteral("Click the area to select another file");
        Colour(iconText_, c.selectedText);
        Colour(primaryText_, c.selectedText);
        Colour(secondaryText_, c.idleText);
        clearButton_->show();
        break;
    }
    FitSecondaryText();  // once the clear button has come or gone
    fillTransition_.stop();
    // Starts from the colour on screen now, so a state change in the middle of a fade goes on from
    // there without a jump.
    fillTransition_.setStartValue(fill_);
    fillTransition_.setEndValue(fill);
    fillTransition_.start();
    update();
}

void FileUploader::FitSecondaryText() {
    // A long reason (a file the analysis could not read) keeps the lines that fit the area and
    // ends in "…"; the whole text is in the tool tip. The other parts keep their room.
    const QMargins margins = layout()->contentsMargins();
    const int width = std::max(1, contentsRect().width() - margins.left() - margins.right());
    // What is left for the secondary text: the height less the margins, the icon, the primary text
    // at its wrapped height and the two gaps between the three labels.
    int room = height() - margins.top() - margins.bottom() - iconText_->sizeHint().height() -
               primaryText_->heightForWidth(width) - 2 * layout()->spacing();
    if (!clearButton_->isHidden())
        room -= clearButton_->sizeHint().height() + layout()->spacing() + 4;
    const QFontMetrics metrics(secondaryText_->font());
    auto fits = [&](const QString& text) {
        // The rectangle is given a huge height so that only the width limits the wrapping, and the
        // measured height is then compared with the room.
        return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::AlignCenter | Qt::TextWordWrap, text).height() <= room;
    };
    QString shown = secondaryFull_;
    QStringList words = secondaryFull_.split(u' ', Qt::SkipEmptyParts);
    // Words go from the end, one at a time: "The file could not be read" becomes "The file could
    // not be…". The loop stops at a single word, which is shown even if it does not fit.
    while (!fits(shown) && words.size() > 1) {
        words.removeLast();
        shown = words.join(u' ') + QStringLiteral("…");
    }
    secondaryText_->setText(shown);
    secondaryText_->setToolTip(shown == secondaryFull_ ? QString() : secondaryFull_);
}

// A new width changes how the text wraps and a new height how many lines fit, so the cut is worked
// out again from the full text.
void FileUploader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitSecondaryText();
}

void FileUploader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(box, 12, 12);
    QPen dash(outline_, 1.5);
    // Dash lengths count in pen widths: at 1.5 wide the dashes are 7.5 long and the gaps 4.5.
    dash.setDashPattern({5, 3});
    painter.setPen(dash);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 12, 12);
}

void FileUploader::mousePressEvent(QMouseEvent*) {
    // A press on the clear button never reaches here: the button takes it.
    UiKit::StartUiTask(OpenPickerAsync());
}

// Runs on entry and on each move. It offers a copy, so the source is not asked to move its file,
// and a drag without local files is refused and does not switch to the dragging look.
void FileUploader::UpdateDragState(QDropEvent* event) {
    const bool carriesFile = !LocalFiles(event->mimeData()).isEmpty();
    if (carriesFile) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
    dragging_ = carriesFile;
    RefreshVisual();
}

void FileUploader::dragEnterEvent(QDragEnterEvent* event) { UpdateDragState(event); }
void FileUploader::dragMoveEvent(QDragMoveEvent* event) { UpdateDragState(event); }

void FileUploader::dragLeaveEvent(QDragLeaveEvent*) {
    dragging_ = false;
    RefreshVisual();
}

void FileUploader::dropEvent(QDropEvent* event) {
    // No leave event follows a drop, so the flag is reset here; if it stayed set, the area would
    // keep its dragging look even after a file was accepted.
    dragging_ = false;
    const QList<QUrl> urls = LocalFiles(event->mimeData());
    // A folder is a local address too, so it passes LocalFiles and has to be turned away here; the
    // area then returns to the look it had before the drag.
    if (urls.isEmpty() || QFileInfo(urls.first().toLocalFile()).isDir()) {
        RefreshVisual();
        return;
    }
    event->acceptProposedAction();
    // Further files in the same drop are ignored. No refresh is needed here, because
    // AcceptFileAsync refreshes whether it accepts or rejects the file.
    UiKit::StartUiTask(AcceptFileAsync(urls.first()));
}

}  // namespace TessalineQuillmere::Controls
