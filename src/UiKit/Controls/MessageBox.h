#pragma once

#include <QFrame>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

namespace TessalineQuillmere::UiKit {

class SelectableTextBlock;

enum class MessageBoxIcon { None, Information, Success, Warning, Error };
enum class MessageBoxButton { OK };
enum class MessageBoxResult { None, OK };

// The face of both message boxes: icon, title, text and the OK button. Finished is raised
// once, with OK for the button or Enter and None for Escape or a closed window.
class MessageBoxCard : public QFrame {
    Q_OBJECT
public:
    MessageBoxCard(const QString& message, const QString& title, MessageBoxIcon icon, QWidget* parent = nullptr);

    QString Title() const;
    QString Text() const;
    // The message, wrapped and selectable: a long path in it is shown whole.
    SelectableTextBlock* TextView() const { return text_; }
    MessageBoxIcon Icon() const { return icon_; }
    QPushButton* OkButton() const { return ok_; }
    void Finish(MessageBoxResult result);

signals:
    void Finished(TessalineQuillmere::UiKit::MessageBoxResult result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Tab stays on the card, so the keyboard cannot reach the window below an overlay.
    bool focusNextPrevChild(bool) override { return true; }

private:
    QLabel* title_;
    SelectableTextBlock* text_;
    QPushButton* ok_;
    MessageBoxIcon icon_;
    bool finished_ = false;
};

// A modal window with the message; completes when it is closed. The owner (default: the
// main window) is blocked while it is open; without an owner the whole application is.
class MessageBox {
public:
    static QCoro::Task<MessageBoxResult> ShowAsync(const QString& message, const QString& title = {},
                                                   MessageBoxIcon icon = MessageBoxIcon::None,
                                                   MessageBoxButton button = MessageBoxButton::OK,
                                                   QWidget* owner = nullptr);
};

// The message in a dimmed layer over a window's content (default host: the main window, else
// the active window); it blocks that window until closed. Without any window to host it,
// it opens as a MessageBox window instead.
class OverlayMessageBox {
public:
    static QCoro::Task<MessageBoxResult> ShowAsync(const QString& message, const QString& title = {},
                                                   MessageBoxIcon icon = MessageBoxIcon::None,
                                                   MessageBoxButton button = MessageBoxButton::OK,
                                                   QWidget* host = nullptr);
};

}  // namespace TessalineQuillmere::UiKit
