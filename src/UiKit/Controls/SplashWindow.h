#pragma once

#include <optional>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "UiKit/Mvvm/DialogContext.h"

namespace TessalineQuillmere::UiKit {

// The first window of the program: frameless, see-through around its content, fixed in size
// and centred on the screen when shown. Its view model (a DialogContext) asks it to close
// with RequestClose; the window then awaits CreateNextWindow, makes that window the main
// window and shows it, closes itself, stops listening and calls the context's Close.
class SplashWindow : public QWidget {
    Q_OBJECT
public:
    explicit SplashWindow(QWidget* parent = nullptr);
    ~SplashWindow() override;

    void SetContent(QWidget* content);
    void SetDataContext(DialogContext* context);
    DialogContext* DataContext() const { return context_; }

signals:
    // After the hand-over, with the window that took over (null when none was made).
    void HandedOver(QWidget* next);

protected:
    // The window that follows the splash; the default makes none.
    virtual QCoro::Task<QWidget*> CreateNextWindow();

    void showEvent(QShowEvent* event) override;

private:
    void Unsubscribe();
    QCoro::Task<> HandOverAsync();

    DialogContext* context_ = nullptr;
    std::optional<Tasks::Event<const QVariant&>::HandlerId> subscription_;
    bool handingOver_ = false;
};

}  // namespace TessalineQuillmere::UiKit
