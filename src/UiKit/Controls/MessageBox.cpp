/*
 * Shows a message with an OK button, either in a dialog of its own or in a layer over an existing
 * window, and gives the answer back through a coroutine. Both ShowAsync functions build a
 * MessageBoxCard, connect its Finished signal to the removal of whatever holds it, and then wait
 * in AwaitCard, which turns that signal into a future. The holder owns the card, so the card is
 * gone soon after its result is out.
 */
#include "UiKit/Controls/MessageBox.h"

#include <memory>

#include <QApplication>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

#include "UiKit/Controls/SelectableTextBlock.h"
#include "UiKit/DesktopLifetime.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

namespace {

QIcon IconFor(MessageBoxIcon icon) {
    switch (icon) {
    case MessageBoxIcon::Information:
        return ThemeIcon(QStringLiteral("MessageInformation"), ThemeColor(u"SemiColorPrimary"), 28);
    case MessageBoxIcon::Success:
        return ThemeIcon(QStringLiteral("MessageSuccess"), ThemeColor(u"SemiColorSuccess"), 28);
    case MessageBoxIcon::Warning:
        return ThemeIcon(QStringLiteral("MessageWarning"), ThemeColor(u"SemiColorWarning"), 28);
    case MessageBoxIcon::Error:
        return ThemeIcon(QStringLiteral("MessageError"), ThemeColor(u"SemiColorDanger"), 28);
    case MessageBoxIcon::None:
        break;
    }
    return {};
}

// Completes with the card's result, also when the card is destroyed without one.
QCoro::Task<MessageBoxResult> AwaitCard(MessageBoxCard* card) {
    // QPromise can only be moved, but the lambda below is copied into two connections, so promise
    // and flag are shared pointers and both copies act on the same state.
    auto promise = std::make_shared<QPromise<MessageBoxResult>>();
    promise->start();
    auto done = std::make_shared<bool>(false);
    auto finish = [promise, done](MessageBoxResult result) {
        if (*done)
            return;
        *done = true;
        // The result has to go in before finish(), because a finished promise accepts no more
        // results.
        promise->addResult(result);
        promise->finish();
    };
    // An answered card triggers both connections: Finished delivers OK, and the later destroyed
    // signal finds the flag set and changes nothing. A card that dies unanswered, for example
    // together with its host window, reaches only the second one, so the waiting coroutine still
    // resumes, with None.
    QObject::connect(card, &MessageBoxCard::Finished, card, finish);
    QObject::connect(card, &QObject::destroyed, [finish] { finish(MessageBoxResult::None); });
    co_return co_await promise->future();
}

// The dimmed layer that covers a window and holds the card in its centre.
class OverlayLayer : public QWidget {
public:
    explicit OverlayLayer(QWidget* host) : QWidget(host), host_(host) {
        setAttribute(Qt::WA_StyledBackground, false);
        // The layer is a plain child outside any layout of the host, so it has to follow the
        // host's size itself.
        host->installEventFilter(this);
        setGeometry(host->rect());
        new QVBoxLayout(this);
    }

    // Centred as an item, the card is as tall as its wrapped text at the width it gets.
    void Hold(QWidget* card) { static_cast<QVBoxLayout*>(layout())->addWidget(card, 0, Qt::AlignCenter); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == host_ && event->type() == QEvent::Resize)
            setGeometry(host_->rect());
        // The event is only observed; returning true would keep the host from handling its own
        // resize.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeColor(u"SemiColorOverlay"));
    }
    // The layer swallows every click so the window below stays untouched while it is open.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    QWidget* host_;
};

// A hidden main window is passed over, since a child layer in it would not appear. The result may
// be null, and both callers have a branch for that.
QWidget* DefaultHost() {
    if (QWidget* main = DesktopLifetime::MainWindow(); main && main->isVisible())
        return main;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return nullptr;
}

}  // namespace

// The labels and the button start without a parent; they become children of the card when the
// finished rows are added to the layout installed on it.
MessageBoxCard::MessageBoxCard(const QString& message, const QString& title, MessageBoxIcon icon, QWidget* parent)
    : QFrame(parent), title_(new QLabel(title)), text_(new SelectableTextBlock(message)),
      ok_(new QPushButton(QStringLiteral("OK"))),
      icon_(icon) {
    setObjectName(QStringLiteral("MessageBoxCard"));
    setAttribute(Qt::WA_StyledBackground);
    SetStyleClasses(this, {QStringLiteral("CardBorder")});
    setMinimumWidth(360);
    setMaximumWidth(480);

    auto* iconLabel = new QLabel;
    iconLabel->setPixmap(IconFor(icon).pixmap(28, 28));
    iconLabel->setVisible(icon != MessageBoxIcon::None);
    iconLabel->setAlignment(Qt::AlignTop);
    iconLabel->setFixedWidth(32);

    QFont titleFont = title_->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setVisible(!title.isEmpty());

    SetStyleClasses(ok_, {QStringLiteral("Solid"), QStringLiteral("Primary")});
    ok_->setDefault(true);
    ok_->setMinimumWidth(88);
    ok_->setCursor(Qt::PointingHandCursor);
    connect(ok_, &QPushButton::clicked, this, [this] { Finish(MessageBoxResult::OK); });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(title_);
    texts->addWidget(text_);
    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    body->addWidget(iconLabel, 0, Qt::AlignTop);
    body->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(20);
    layout->addLayout(body);
    layout->addLayout(buttons);
}

QString MessageBoxCard::Title() const { return title_->text(); }
QString MessageBoxCard::Text() const { return text_->Text(); }

// The flag is set before the signal goes out because the signal leads back here: in a dialog,
// Finished closes the window, whose own finished signal calls Finish(None). That inner call
// returns at once, so OK stays the result.
void MessageBoxCard::Finish(MessageBoxResult result) {
    if (finished_)
        return;
    finished_ = true;
    emit Finished(result);
}

// Only keys that the focused child leaves unhandled arrive here, which makes Escape and Enter work
// without a QDialog around the card, as in the overlay.
void MessageBoxCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        Finish(MessageBoxResult::None);
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        Finish(MessageBoxResult::OK);
    else
        QFrame::keyPressEvent(event);
}

QCoro::Task<MessageBoxResult> MessageBox::ShowAsync(const QString& message, const QString& title, MessageBoxIcon icon,
                                                    MessageBoxButton, QWidget* owner) {
    if (!owner)
        owner = DefaultHost();
    auto* dialog = new QDialog(owner ? owner->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    // Window modality needs a parent window to block; with no owner the dialog has to block the
    // whole application.
    dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    auto* card = new MessageBoxCard(message, title, icon);
    card->setFrameShape(QFrame::NoFrame);
    SetStyleClasses(card, {});
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
    QObject::connect(card, &MessageBoxCard::Finished, dialog, &QDialog::close);
    // Closing the window by its own controls never touches the card, so this line reports None for
    // it. After a click on OK it has no effect, as the card has already finished.
    QObject::connect(dialog, &QDialog::finished, card, [card] { card->Finish(MessageBoxResult::None); });
    // show() returns at once, unlike exec(); the waiting is done by the coroutine, without a
    // nested event loop.
    dialog->show();
    card->OkButton()->setFocus();
    co_return co_await AwaitCard(card);
}

QCoro::Task<MessageBoxResult> OverlayMessageBox::ShowAsync(const QString& message, const QString& title,
                                                           MessageBoxIcon icon, MessageBoxButton button, QWidget* host) {
    QWidget* window = host ? host->window() : DefaultHost();
    // Null is left only when no host was given and none was found.
    if (!window)
        co_return co_await MessageBox::ShowAsync(message, title, icon, button);
    auto* layer = new OverlayLayer(window);
    auto* card = new MessageBoxCard(message, title, icon);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(ThemeColor(u"SemiColorShadow"));
    card->setGraphicsEffect(shadow);
    layer->Hold(card);
    // The card is a child of the layer and is still emitting when this runs, so the deletion is
    // deferred. It also lets AwaitCard, connected later, receive the result before the card is
    // destroyed.
    QObject::connect(card, &MessageBoxCard::Finished, layer, &QObject::deleteLater);
    layer->show();
    layer->raise();
    // Without this the keyboard would keep working on the widget below the layer that had the
    // focus.
    card->OkButton()->setFocus();
    co_return co_await AwaitCard(card);
}

}  // namespace TessalineQuillmere::UiKit
