#pragma once

#include <QWidget>

class QStackedLayout;

namespace TessalineQuillmere::Views {

// Shows one page view at a time. Views handed to it are kept, never deleted: they are the
// registry's single instances and come back with their state when shown again.
class PageHost : public QWidget {
    Q_OBJECT
public:
    explicit PageHost(QWidget* parent = nullptr);

    void SetContent(QWidget* view);
    QWidget* Content() const;

private:
    QStackedLayout* stack_;
};

}  // namespace TessalineQuillmere::Views
