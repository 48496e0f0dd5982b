/*
 * Carries out the change from the splash to its successor on the UI thread. A close request is
 * posted there and starts HandOverAsync, which suspends while the next window is made. The
 * handingOver_ flag is set once and stays set, so repeated requests start no second hand-over.
 * Weak pointers cover the two places where the splash may vanish in between: the posted call and
 * the await.
 */
#include "UiKit/Controls/SplashWindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "UiKit/DesktopLifetime.h"
#include "UiKit/Threading/Dispatcher.h"
#include "UiKit/Threading/FireAndForget.h"

namespace TessalineQuillmere::UiKit {

SplashWindow::SplashWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

SplashWindow::~SplashWindow() { Unsubscribe(); }

void SplashWindow::SetContent(QWidget* content) { layout()->addWidget(content); }

void SplashWindow::SetDataContext(DialogContext* context) {
    // Runs before context_ is replaced, because the handler id belongs to the old context.
    Unsubscribe();
    context_ = context;
    if (!context)
        return;
    QPointer<SplashWindow> self(this);
    subscription_ = context->RequestClose.Add([self](const QVariant&) {
        // The request may come from any thread; the hand-over happens on the UI thread.
        Dispatcher::UIThread().Post([self] {
            if (self && !self->handingOver_)
                FireAndForget(self->HandOverAsync());
        });
    });
}

void SplashWindow::Unsubscribe() {
    if (context_ && subscription_)
        context_->RequestClose.Remove(*subscription_);
    subscription_.reset();
}

QCoro::Task<QWidget*> SplashWindow::CreateNextWindow() { co_return nullptr; }

QCoro::Task<> SplashWindow::HandOverAsync() {
    // Set before the first suspension, so a request that arrives while the next window is being
    // made is ignored.
    handingOver_ = true;
    QPointer<SplashWindow> self(this);
    QWidget* next = co_await CreateNextWindow();
    // The splash may have been destroyed during the await; its members must not be touched then.
    if (!self)
        co_return;
    if (next) {
        DesktopLifetime::SetMainWindow(next);
        // The next window opens centred on the splash's screen, where the user is looking.
        if (QScreen* screen = this->screen()) {
            QRect frame(QPoint(), next->size());
            frame.moveCenter(screen->availableGeometry().center());
            next->move(frame.topLeft());
        }
        next->show();  // before the splash closes, so the application never runs out of windows
    }
    close();
    Unsubscribe();
    // Copied to a local so that the code after the signal needs no member, even if a slot deletes
    // the splash.
    DialogContext* context = context_;
    emit HandedOver(next);
    if (context)
        context->Close();
}

void SplashWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

}  // namespace TessalineQuillmere::UiKit
