/*
 * Builds a push button whose icon is re-rendered in a colour worked out from its style classes,
 * enabled state and theme. The key setter, the theme signal and the event override all lead to
 * RefreshIcon, which derives everything again and keeps no colour of its own. The flyout is
 * separate: SetFlyout prepares a popup frame, and a click then shows it through ShowFlyout.
 */
#include "UiKit/Controls/IconButton.h"

#include <QEvent>
#include <QFrame>
#include <QVBoxLayout>

#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

IconButton::IconButton(const QString& text, const QString& iconKey, QWidget* parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, &IconButton::RefreshIcon);
    SetIconKey(iconKey);
}

void IconButton::SetIconKey(const QString& key) {
    iconKey_ = key;
    RefreshIcon();
}

void IconButton::RefreshIcon() {
    if (iconKey_.isEmpty()) {
        setIcon({});
        return;
    }
    const bool large = HasStyleClass(this, QStringLiteral("Large"));
    const int size = large ? 20 : 16;
    setIconSize(QSize(size, size));
    QColor color = ThemeColor(u"SemiColorPrimary");
    const bool filled = HasStyleClass(this, QStringLiteral("Solid")) || HasStyleClass(this, QStringLiteral("Colorful"));
    if (filled) {
        color = Qt::white;
    } else {
        // A later tone in this list overrides an earlier one: with both Success and Danger set,
        // the icon is Danger. Without a match the primary colour stays.
        for (const char* tone : {"Secondary", "Tertiary", "Success", "Warning", "Danger"}) {
            if (HasStyleClass(this, QString::fromLatin1(tone)))
                color = ThemeColor(QStringLiteral("SemiColor%1").arg(QString::fromLatin1(tone)));
        }
    }
    // Comes last so that the disabled colour also replaces the white of a filled button.
    if (!isEnabled())
        color = ThemeColor(u"SemiColorText3");
    setIcon(ThemeIcon(iconKey_, color, size));
}

bool IconButton::event(QEvent* event) {
    // The base class handles the event first, so RefreshIcon sees the button's updated state.
    const bool handled = QPushButton::event(event);
    // Style classes arrive through a dynamic property and a re-polish; enabling changes the
    // text colour too. Each may change the icon's colour.
    if (event->type() == QEvent::DynamicPropertyChange || event->type() == QEvent::EnabledChange)
        RefreshIcon();
    return handled;
}

void IconButton::SetFlyout(QWidget* content) {
    flyout_ = content;
    // The popup is built once and kept. Connecting clicked in here too keeps a second SetFlyout
    // call from opening it twice per click.
    if (!popup_) {
        popup_ = new QFrame(this, Qt::Popup);
        popup_->setObjectName(QStringLiteral("Flyout"));
        popup_->setAttribute(Qt::WA_StyledBackground);
        popup_->setProperty("styleClass", QStringList{QStringLiteral("CardBorder")});
        auto* layout = new QVBoxLayout(popup_);
        layout->setContentsMargins(6, 6, 6, 6);
        connect(this, &QPushButton::clicked, this, &IconButton::ShowFlyout);
    }
    if (content)
        popup_->layout()->addWidget(content);
}

void IconButton::ShowFlyout() {
    // flyout_ is a QPointer, so it is null after SetFlyout(nullptr) and also once the content
    // widget has been deleted.
    if (!flyout_)
        return;
    popup_->adjustSize();
    // A popup is a top-level window, so its position must be in screen coordinates.
    popup_->move(mapToGlobal(QPoint(0, height() + 4)));
    popup_->show();
}

}  // namespace TessalineQuillmere::UiKit
