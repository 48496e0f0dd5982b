/*
 * Builds the main window in code and ties it to its view model. The constructor creates the title
 * area, the title strip, the page host and the action bar, and stores in fields the widgets that
 * later need bindings. Only then does Bind connect those fields to properties and commands, so
 * each build method has to run before it. Title-strip data comes straight from the window's view
 * model, while the slider and the rewrite and stop buttons work on whichever page is current.
 * Rewriting itself happens in the page view models; the window shows their state and passes
 * commands on.
 */
#include "Views/MainWindow.h"

#include <memory>

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "Controls/AIStrengthSlider/AIStrengthSlider.h"
#include "Converter/Bool2String.h"
#include "Converter/PerformanceScoreTipConverter.h"
#include "Converter/String2bool.h"
#include "Service/Api/SiteSettings.h"
#include "Service/Logger.h"
#include "UiKit/Controls/Badge.h"
#include "UiKit/Controls/DualBadge.h"
#include "UiKit/Controls/HyperlinkButton.h"
#include "UiKit/Controls/IconButton.h"
#include "UiKit/Controls/ItemsView.h"
#include "UiKit/Controls/Marquee.h"
#include "UiKit/Controls/Rating.h"
#include "UiKit/Controls/ThemeToggleButton.h"
#include "UiKit/Mvvm/Binding.h"
#include "UiKit/Theme/StyleClasses.h"
#include "ViewLocator.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/NoticeItem.h"
#include "Views/PageHost.h"

namespace TessalineQuillmere::Views {

using Interface = ViewModels::Interface::RewriteVMInterface;
using UiKit::Path;

namespace {

// Shared by OutlinedBox and the title separator, so the outlines and the divider keep the same
// colour.
const char* const OutlineGrey = "#C7C7CC";

// The window resources: one converter of each kind, made on first use.
struct Converters {
    std::shared_ptr<const UiKit::ValueConverter> String2Bool = std::make_shared<Converter::String2bool>();
    std::shared_ptr<const UiKit::ValueConverter> Bool2String = std::make_shared<Converter::Bool2String>();
    std::shared_ptr<const UiKit::ValueConverter> PerformanceScoreTip =
        std::make_shared<Converter::PerformanceScoreTipConverter>();
    static const Converters& Get() {
        // A function-local static is built once, on the first call, and lives until the program
        // ends, so further calls return the same converters.
        static const Converters converters;
        return converters;
    }
};

// A rounded box with the thin grey outline of the page host and the action bar.
QFrame* OutlinedBox(const QString& name) {
    auto* box = new QFrame;
    box->setObjectName(name);
    // The object name in the selector limits the border to this frame. A plain QFrame rule would
    // also reach child frames, labels included. With the name "ActionBar" the rule begins
    // "QFrame#ActionBar { border: 1px solid #C7C7CC". Names should therefore be unique within the
    // window.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 12px; }").arg(name, OutlineGrey));
    return box;
}

// The title picture, drawn from its vector source at the device's pixel ratio so it stays
// crisp; scaled uniformly into its box.
class TitlePicture : public QWidget {
public:
    TitlePicture() : renderer_(QStringLiteral(":/Assets/Qvrntitle.svg")) { setFixedSize(250, 60); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QSizeF size = renderer_.defaultSize();
        // The picture keeps its proportions, touches the left edge and is centred vertically. A
        // source of 500 by 100, for example, shrinks to 250 by 50 in the 250 by 60 box and is
        // drawn at y = (60 - 50) / 2 = 5.
        size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
        renderer_.render(&painter, QRectF(QPointF(0, (height() - size.height()) / 2), size));
    }

private:
    QSvgRenderer renderer_;
};

QUrl ChangelogUrl() {
    try {
        return QUrl(Service::Api::SiteSettings::Url(QString::fromLatin1(Service::Api::SiteSettings::ChangelogPath)));
    } catch (const std::exception& error) {
        // A bad site setting leaves the link inert; the notices and manifest log it too.
        Service::Logger::LogError(QStringLiteral("Changelog link"), error);
        // The empty URL lets construction of the window go on, since the exception ends here. Only
        // exceptions derived from std::exception are caught.
        return {};
    }
}

}  // namespace

// The view model is kept as a plain pointer and read by Bind without a null check, so it must be
// valid when passed in.
MainWindow::MainWindow(ViewModels::MainWindowViewModel* dataContext, QWidget* parent)
    : UiKit::Window(parent), dataContext_(dataContext) {
    setWindowTitle(QStringLiteral("Tessaline-Quillmere"));
    setWindowIcon(QIcon(QStringLiteral(":/Assets/logo.svg")));
    resize(1040, 680);
    setMinimumSize(950, 600);
    SetLeftContent(BuildTitleArea());
    SetRightContent(BuildTitleStrip());
    SetContent(BuildContent());
    // The search covers the window's descendants, so it works only after SetContent has put the
    // action bar into the window. It matches both type and object name; if BuildActionBar used
    // another name, the result would be null and Bind would receive a null button.
    btnRewriteStop_ = findChild<UiKit::IconButton*>(QStringLiteral("BtnRewriteStop"));
    Bind();
}

QWidget* MainWindow::BuildTitleStrip() {
    auto* strip = new QWidget;
    // The height is 40 for the controls plus the row's top margin of 10 and bottom margin of 5, 55
    // in all. Change the margins below together with this sum.
    strip->setFixedHeight(40 + 10 + 5);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 10, 30, 5);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* card = new QFrame;
    UiKit::SetStyleClasses(card, {QStringLiteral("CardBorder"), QStringLiteral("Hover")});
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(5, 2, 5, 2);
    rating_ = new UiKit::Rating;
    UiKit::SetStyleClasses(rating_, {QStringLiteral("Small")});
    rating_->SetCount(5);
    rating_->SetAllowHalf(true);
    rating_->SetAllowClear(false);
    // The stars only display the score that Bind supplies; disabled, they take no input from the
    // user.
    rating_->setEnabled(false);
    cardLayout->addWidget(rating_, 0, Qt::AlignHCenter);
    // Kept apart from the stars because Bind puts the score's tooltip on the whole card, padding
    // included.
    ratingCard_ = card;
    row->addWidget(card);

    speedBadge_ = new UiKit::DualBadge;
    UiKit::SetStyleClasses(speedBadge_, {QStringLiteral("ForTheBadge")});
    speedBadge_->SetPreferredWidth(140);
    speedBadge_->SetCornerRadius(5);
    speedBadge_->SetIcon(QStringLiteral("SemiIconBolt"), QStringLiteral("SemiRed4"));
    speedBadge_->SetContent(QStringLiteral("words/s"));
    speedBadge_->setToolTip(QStringLiteral("Average English words generated per second; timing starts with the first "
                                           "output and ends when streaming completes."));
    row->addWidget(speedBadge_);

    row->addWidget(new UiKit::ThemeToggleButton);

    newVersionBadge_ = new UiKit::Badge;
    UiKit::SetStyleClasses(newVersionBadge_, {QStringLiteral("Danger")});
    newVersionBadge_->SetCornerPosition(UiKit::BadgeCorner::TopRight);
    // The address is worked out once, while the strip is built, and the link keeps it for the life
    // of the window.
    auto* link = new UiKit::HyperlinkButton(QStringLiteral("New"), ChangelogUrl());
    UiKit::SetStyleClasses(link, {QStringLiteral("WithIcon"), QStringLiteral("Underline")});
    link->SetColorKey(QStringLiteral("SemiRed4"));
    newVersionBadge_->SetContent(link);
    newVersionBadge_->setContentsMargins(0, 0, 15, 0);
    row->addWidget(newVersionBadge_);

    noticesBell_ = new UiKit::Badge;
    UiKit::SetStyleClasses(noticesBell_, {QStringLiteral("Danger")});
    noticesBell_->SetCornerPosition(UiKit::BadgeCorner::TopRight);
    auto* bell = new UiKit::IconButton({}, QStringLiteral("SemiIconBell"));
    // Starts without rows; Bind attaches the announcements. The width is fixed, while the height
    // may vary up to 360.
    noticesList_ = new UiKit::ItemsView;
    noticesList_->setFixedWidth(320);
    noticesList_->setMaximumHeight(360);
    bell->SetFlyout(noticesList_);
    noticesBell_->SetContent(bell);
    noticesBell_->setContentsMargins(0, 0, 15, 0);
    row->addWidget(noticesBell_);

    auto* separator = new QFrame;
    separator->setObjectName(QStringLiteral("TitleSeparator"));
    separator->setFixedSize(1, 30);
    separator->setStyleSheet(QStringLiteral("border: none; background: %1;").arg(OutlineGrey));
    row->addWidget(separator);
    return strip;
}

QWidget* MainWindow::BuildContent() {
    auto* main = new QWidget;
    auto* rows = new QVBoxLayout(main);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addSpacing(50);  // under the title bar with the title area and the strip

    auto* marqueeRow = new QHBoxLayout;
    // The title picture takes 22 + 250 = 272 pixels of the title area, so an indent of 300 starts
    // the moving text beyond it when both begin at the window's left edge.
    marqueeRow->setContentsMargins(300, 0, 0, 0);
    auto* marquee = new UiKit::Marquee;
    marquee->setFixedHeight(20);
    marquee->SetDirection(UiKit::MarqueeDirection::RightToLeft);
    marquee->SetSpeed(60);
    marquee->SetText(QStringLiteral("Tessaline-Quillmere rewrites AI-drafted English with a model on your own computer "
                                    "so that it reads naturally. Always review the rewritten text for accuracy and "
                                    "clarity before you use it."));
    marquee->SetIsRunning(true);
    marqueeRow->addWidget(marquee);
    rows->addLayout(marqueeRow);

    auto* hostBox = OutlinedBox(QStringLiteral("PageHostBox"));
    auto* hostLayout = new QVBoxLayout(hostBox);
    // One pixel on each side keeps the page from painting over the box's outline.
    hostLayout->setContentsMargins(1, 1, 1, 1);
    pageHost_ = new PageHost;
    hostLayout->addWidget(pageHost_);
    // This outer layout makes the gap around the outline; margins on the box's own layout would
    // only move the page inward.
    auto* hostMargin = new QVBoxLayout;
    hostMargin->setContentsMargins(10, 10, 10, 10);
    hostMargin->addWidget(hostBox);
    // The stretch of 1 gives spare height to the page host. The marquee and the action bar have
    // fixed heights and do not grow.
    rows->addLayout(hostMargin, 1);

    auto* barMargin = new QVBoxLayout;
    barMargin->setContentsMargins(10, 0, 10, 5);
    barMargin->addWidget(BuildActionBar());
    rows->addLayout(barMargin);

    return main;
}

QWidget* MainWindow::BuildActionBar() {
    auto* bar = OutlinedBox(QStringLiteral("ActionBar"));
    bar->setFixedHeight(80);
    auto* columns = new QHBoxLayout(bar);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto* sliderCell = new QHBoxLayout;
    // These margins lie inside the fixed column of 500, leaving the slider 500 - 40 = 460 wide,
    // and 80 - 24 = 56 high in the bar.
    sliderCell->setContentsMargins(20, 12, 20, 12);
    strengthSlider_ = new Controls::AIStrengthSlider;
    sliderCell->addWidget(strengthSlider_);
    auto* sliderColumn = new QWidget;
    sliderColumn->setFixedWidth(500);
    sliderColumn->setLayout(sliderCell);
    columns->addWidget(sliderColumn);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(15);
    buttons->setContentsMargins(0, 0, 20, 0);
    // The stretch takes up the free width and pushes the buttons to the right edge.
    buttons->addStretch(1);

    // Created without text; Bind fills in the label from the page flag.
    pageSwitch_ = new UiKit::IconButton({}, QStringLiteral("SemiIconLineHeight"));
    UiKit::SetStyleClasses(pageSwitch_, {QStringLiteral("Outline"), QStringLiteral("Large")});
    buttons->addWidget(pageSwitch_, 0, Qt::AlignVCenter);

    rewriteButton_ = new UiKit::IconButton(QStringLiteral("Rewrite"), QStringLiteral("SemiIconAIFilled"));
    UiKit::SetStyleClasses(rewriteButton_, {QStringLiteral("Solid"), QStringLiteral("Colorful"),
                                            QStringLiteral("Primary"), QStringLiteral("Large")});
    buttons->addWidget(rewriteButton_, 0, Qt::AlignVCenter);

    // Stop keeps its own margin; its slot shows and hides with it. The bar is too low for the
    // margin above and below, and the button is centred there anyway.
    stopSlot_ = new QWidget;
    auto* stopLayout = new QHBoxLayout(stopSlot_);
    stopLayout->setContentsMargins(20, 0, 20, 0);
    auto* stop = new UiKit::IconButton(QStringLiteral("Stop"), QStringLiteral("SemiIconFavoriteList"));
    // The constructor finds the button by this exact name, so change both places together.
    stop->setObjectName(QStringLiteral("BtnRewriteStop"));
    UiKit::SetStyleClasses(stop, {QStringLiteral("Large"), QStringLiteral("Danger")});
    stopLayout->addWidget(stop, 0, Qt::AlignRight | Qt::AlignVCenter);
    buttons->addWidget(stopSlot_, 0, Qt::AlignVCenter);

    columns->addLayout(buttons, 1);
    return bar;
}

QWidget* MainWindow::BuildTitleArea() {
    auto* area = new QWidget;
    // Mouse events pass through the area and its children to whatever lies beneath, so the picture
    // and the version badge cannot be clicked.
    area->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(22, 18, 0, 0);
    row->setSpacing(0);
    row->addWidget(new TitlePicture, 0, Qt::AlignTop);
    auto* version = new UiKit::DualBadge;
    UiKit::SetStyleClasses(version, {QStringLiteral("FlatSquare")});
    version->SetCornerRadius(5);
    version->SetHeader(QStringLiteral("V"));
    version->SetContent(ViewModels::MainWindowViewModel::Version());
    auto* versionColumn = new QVBoxLayout;
    // The row already starts 18 down, so 6 more puts the badge 24 below the area's top edge.
    versionColumn->setContentsMargins(0, 24 - 18, 0, 0);
    versionColumn->addWidget(version, 0, Qt::AlignTop);
    versionColumn->addStretch(1);
    row->addLayout(versionColumn);
    return area;
}

// Runs once, at the end of the constructor, when every widget field is set. Bindings on the view
// model itself come first, then those that go through the current page.
void MainWindow::Bind() {
    using namespace UiKit;
    ViewModels::MainWindowViewModel* vm = dataContext_;
    const Converters& converters = Converters::Get();
    const auto current = vm->CurrentViewModelProperty();

    // Title-bar strip.
    BindOneWay(vm->PerformanceScoreProperty(), rating_, &Rating::SetValue);
    BindOneWay(vm->PerformanceScoreProperty(), rating_, &Rating::SetDefaultValue);
    BindOneWay(vm->PerformanceScoreProperty(), ratingCard_, &QWidget::setToolTip, converters.PerformanceScoreTip);
    BindOneWay(vm->ReWriteSpeedProperty(), speedBadge_, &DualBadge::SetHeader,
               [](int speed) { return QString::number(speed); });
    BindOneWay(vm->NewVersionProperty(), newVersionBadge_, &Badge::SetHeader);
    // The same text fills the badge and, converted to a bool, decides whether it is visible.
    BindOneWay(vm->NewVersionProperty(), newVersionBadge_, &QWidget::setVisible, converters.String2Bool);
    BindOneWay(vm->AnnouncementBadgeTextProperty(), noticesBell_, &Badge::SetHeader);
    BindOneWay(vm->HasAnnouncementsProperty(), noticesBell_, &QWidget::setVisible);

    // The notices list follows the collection.
    noticesList_->SetItems<Models::AnnouncementInfo>(
        vm->Announcements(), [](const Models::AnnouncementInfo& notice) { return new NoticeItem(notice); });

    // Page host and action bar, through the current page.
    BindOneWay(current, pageHost_, [](PageHost* host, Interface* page) {
        // The page interface is not known to be a QObject, so the cast crosses to the object's
        // QObject side at run time. It gives null for a null page or an object without that base,
        // and ViewLocator::Build receives that null.
        host->SetContent(ViewLocator::Build(dynamic_cast<QObject*>(page)));
    });
    // Two-way, so a move of the slider is written to the current page and a change of the page's
    // strength moves the slider.
    BindTwoWay(Path(current, &Interface::RewriteStrengthProperty), strengthSlider_, &Controls::AIStrengthSlider::Value,
               &Controls::AIStrengthSlider::SetValue, &Controls::AIStrengthSlider::ValueChanged);

    BindOneWay(vm->TxtOrWordProperty(), pageSwitch_, &QAbstractButton::setText, converters.Bool2String);
    BindOneWay(vm->TxtOrWordProperty(), pageSwitch_,
               [](IconButton* button, bool text) { SetStyleClass(button, QStringLiteral("Warning"), text); });
    CommandBinding* switchCommand = BindCommand(pageSwitch_, vm->TxtOrWordChangedCommand());
    // Pages cannot be switched with this button during a run. The state goes to the command
    // binding rather than to the button's own enabled flag.
    BindOneWay(Path(current, &Interface::IsRewritingProperty), switchCommand,
               [](CommandBinding* binding, bool running) { binding->SetIsEnabled(!running); });

    CommandBinding* rewriteCommand = BindCommand(rewriteButton_, Path(current, &Interface::RewriteAllCommandProperty));
    // Two flags act on this button: busy disables it but leaves it in view, while running hides
    // it.
    BindOneWay(Path(current, &Interface::IsRewriteBusyProperty), rewriteCommand,
               [](CommandBinding* binding, bool busy) { binding->SetIsEnabled(!busy); });
    BindOneWay(Path(current, &Interface::IsRewritingProperty), rewriteButton_,
               [](IconButton* button, bool running) { button->setVisible(!running); });

    // Stop uses the same command as Rewrite; on the Word page, executing it during a run stops
    // that run. Busy does not disable this binding, unlike the one for Rewrite.
    BindCommand(btnRewriteStop_, Path(current, &Interface::RewriteAllCommandProperty));
    // The same flag hides Rewrite and shows this slot, so the two swap places: when IsRewriting
    // turns true, Rewrite disappears, Stop appears and the page switch is disabled.
    BindOneWay(Path(current, &Interface::IsRewritingProperty), stopSlot_, &QWidget::setVisible);
}

}  // namespace TessalineQuillmere::Views
