#pragma once

#include <functional>

#include <QPointer>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "UiKit/Mvvm/Command.h"

class QLabel;
class QPushButton;

namespace TessalineQuillmere::Controls {

struct FileUploaderEventArgs {
    QUrl File;
    QString FilePath;  // null when the item has no local path
    QString FileName;
};

struct FileUploaderErrorEventArgs {
    QString Message;
};

// A drop area that takes exactly one file, picked in the open-file dialog after a click or
// dropped onto it. It checks the extension against AllowedExtensions and, when a limit is
// set, the size; then it shows the file's name, publishes it (SelectedFile, SelectedFilePath,
// FileName, HasFile and FileSelected) and runs UploadCommand with the file as parameter.
// A rejected file shows the error state with the reason.
class FileUploader : public QWidget {
    Q_OBJECT
public:
    enum class State { Idle, Dragging, Selected, Error };

    explicit FileUploader(QWidget* parent = nullptr);

    QUrl SelectedFile() const { return selectedFile_; }
    // Setting it to an empty value from outside while a file is held clears the control.
    void SetSelectedFile(const QUrl& file);
    QString SelectedFilePath() const { return selectedFilePath_; }
    QString FileName() const { return fileName_; }
    bool HasFile() const { return hasFile_; }
    QString ErrorMessage() const { return errorMessage_; }
    void SetErrorMessage(const QString& message);
    QString AllowedExtensions() const { return allowedExtensions_; }
    void SetAllowedExtensions(const QString& extensions) { allowedExtensions_ = extensions; }
    qint64 MaxFileSizeBytes() const { return maxFileSizeBytes_; }
    void SetMaxFileSizeBytes(qint64 bytes) { maxFileSizeBytes_ = bytes; }
    QString IdlePrimaryText() const { return idlePrimaryText_; }
    void SetIdlePrimaryText(const QString& text);
    QString IdleSecondaryText() const { return idleSecondaryText_; }
    void SetIdleSecondaryText(const QString& text);
    UiKit::Command* UploadCommand() const { return uploadCommand_; }
    void SetUploadCommand(UiKit::Command* command) { uploadCommand_ = command; }

    State CurrentState() const;
    QString IconText() const;
    QString PrimaryText() const;
    // The whole text; the area may show it shortened, with the whole in its tool tip.
    QString SecondaryText() const;
    bool IsClearButtonVisible() const;
    QPushButton* ClearButton() const { return clearButton_; }

    void Clear();
    // Drops the file and shows the error state with the reason, as for a file of the wrong
    // type; for a file that a later step finds unusable.
    void Reject(const QString& message) { Fail(message); }
    QCoro::Task<> OpenPickerAsync();
    QCoro::Task<> AcceptFileAsync(QUrl file);

    // The dialog's filter patterns ("*.docx"), empty when every file is offered.
    static QStringList BuildFileTypePatterns(const QString& allowedExtensions);
    static QString FormatSize(qint64 bytes);
    static QString TruncateMiddle(const QString& text, int maximum);

    // How the control asks the user for a file; the default is Qt's open-file dialog.
    // Returns the chosen files, none when the dialog was cancelled.
    using FilePicker = std::function<QCoro::Task<QList<QUrl>>(QWidget* parent, QString title, QStringList patterns)>;
    static void SetFilePicker(FilePicker picker);

signals:
    void SelectedFileChanged(const QUrl& file);
    void SelectedFilePathChanged(const QString& path);
    void FileNameChanged(const QString& name);
    void HasFileChanged(bool hasFile);
    void ErrorMessageChanged(const QString& message);
    void FileSelected(const TessalineQuillmere::Controls::FileUploaderEventArgs& args);
    void FileCleared();
    void FileRejected(const TessalineQuillmere::Controls::FileUploaderErrorEventArgs& args);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Fail(const QString& message);
    void SetFile(const QUrl& file, const QString& path, const QString& name, bool hasFile);
    void UpdateDragState(QDropEvent* event);
    void RefreshVisual();
    void FitSecondaryText();

    QUrl selectedFile_;
    QString selectedFilePath_;
    QString fileName_;
    bool hasFile_ = false;
    QString errorMessage_;
    QString allowedExtensions_;
    qint64 maxFileSizeBytes_ = 0;
    QString idlePrimaryText_ = QStringLiteral("Click or drag a file here");
    QString idleSecondaryText_ = QStringLiteral("Only one file can be selected");
    QPointer<UiKit::Command> uploadCommand_;
    bool dragging_ = false;
    bool resetting_ = false;
    QString secondaryFull_;

    QLabel* iconText_;
    QLabel* primaryText_;
    QLabel* secondaryText_;
    QPushButton* clearButton_;
    QColor outline_;
    QColor fill_;
    QVariantAnimation fillTransition_;
};

}  // namespace TessalineQuillmere::Controls
