/*
 * Builds one notice entry from a notice value: a round logo on the left, and a column with type
 * and time, title and text on the right. Fields may be missing, since each is an optional string
 * and a missing one becomes empty label text. The labels are filled once, in the constructor; only
 * their theme colours are updated later.
 */
#include "Views/NoticeItem.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Converter/AnnouncementTypeLogoConverter.h"
#include "Converter/String2bool.h"
#include "Views/ThemedColor.h"

namespace TessalineQuillmere::Views {

namespace {

// A missing value becomes an invalid QVariant, so a converter can tell it from an empty string.
QVariant Field(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

QLabel* Text(const std::optional<QString>& value, int pixelSize = 0) {
    auto* label = new QLabel(value.value_or(QString()));
    // QLabel would otherwise guess the format and render markup in a notice; this shows it
    // literally. A pixel size of 0 keeps the default font size.
    label->setTextFormat(Qt::PlainText);
    if (pixelSize > 0) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        label->setFont(font);
    }
    return label;
}

}  // namespace

NoticeItem::NoticeItem(const Models::AnnouncementInfo& notice, QWidget* parent) : QWidget(parent) {
    static const Converter::AnnouncementTypeLogoConverter logo;
    static const Converter::String2bool hasText;

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(0);
    // The 28 pixel logo in a column of 38 leaves a gap of 10 before the texts.
    grid->setColumnMinimumWidth(0, 38);
    grid->setColumnStretch(1, 1);

    auto* badge = new QLabel(logo.Convert(Field(notice.type())).toString());
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    QFont badgeFont = badge->font();
    badgeFont.setPixelSize(14);
    badge->setFont(badgeFont);
    badge->setObjectName(QStringLiteral("NoticeLogo"));
    // A radius of 14, half of the 28 pixel side, turns the square into a circle.
    UseThemeColors(badge, QStringLiteral("SemiColorText0"), QStringLiteral("SemiColorFill0"),
                   QStringLiteral("border-radius: 14px;"));
    grid->addWidget(badge, 0, 0, Qt::AlignTop | Qt::AlignLeft);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* meta = new QHBoxLayout;
    auto* type = Text(notice.type(), 12);
    auto* time = Text(notice.time(), 12);
    UseThemeColors(type, QStringLiteral("SemiColorText2"));
    UseThemeColors(time, QStringLiteral("SemiColorText2"));
    time->setVisible(hasText.Convert(Field(notice.time())).toBool());
    meta->addWidget(type, 1);
    meta->addWidget(time, 0, Qt::AlignRight);
    column->addLayout(meta);

    auto* title = Text(notice.title());
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setWordWrap(true);
    column->addWidget(title);

    auto* content = Text(notice.content());
    content->setWordWrap(true);
    UseThemeColors(content, QStringLiteral("SemiColorText1"));
    column->addWidget(content);
    grid->addLayout(column, 0, 1);
}

}  // namespace TessalineQuillmere::Views
