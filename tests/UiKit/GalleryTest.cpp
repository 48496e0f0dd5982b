// Builds every control of the kit in one window, light and dark, and saves the pictures
// (screenshots/ under the build folder) so the look can be reviewed; the test itself
// checks that the pictures are not blank and that the theme switch reaches the controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include "Controls/AIStrengthSlider/AIStrengthSlider.h"
#include "Controls/FileUploader/FileUploader.h"
#include "UiKit/Controls/Badge.h"
#include "UiKit/Controls/DualBadge.h"
#include "UiKit/Controls/GroupBox.h"
#include "UiKit/Controls/HyperlinkButton.h"
#include "UiKit/Controls/IconButton.h"
#include "UiKit/Controls/LottiePlayer.h"
#include "UiKit/Controls/Marquee.h"
#include "UiKit/Controls/MessageBox.h"
#include "UiKit/Controls/Rating.h"
#include "UiKit/Controls/ThemeToggleButton.h"
#include "UiKit/Controls/SplashWindow.h"
#include "UiKit/Controls/Window.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/Theme/StyleClasses.h"
#include "support/Await.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using namespace TessalineQuillmere::UiKit;

namespace {

// Builds the content for the right of the title bar. The strip has no parent yet; the widgets
// added to its layouts become children of the strip or its card, so they share its lifetime.
QWidget* TitleStrip() {
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 10, 30, 5);
    row->setSpacing(10);
    auto* card = new QFrame;
    SetStyleClasses(card, {"CardBorder", "Hover"});
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(5, 2, 5, 2);
    auto* rating = new Rating;
    SetStyleClasses(rating, {"Small"});
    // Without halves the 3.5 below would be drawn as whole stars.
    rating->SetAllowHalf(true);
    rating->SetValue(3.5);
    // A disabled rating ignores clicks, which makes it a pure display.
    rating->setEnabled(false);
    cardLayout->addWidget(rating);
    row->addWidget(card);
    auto* speed = new DualBadge;
    SetStyleClasses(speed, {"ForTheBadge"});
    speed->setFixedWidth(140);
    speed->SetCornerRadius(5);
    speed->SetIcon("SemiIconBolt", "SemiRed4");
    speed->SetHeader("12");
    speed->SetContent("words/s");
    row->addWidget(speed);
    row->addWidget(new ThemeToggleButton);
    auto* version = new Badge;
    SetStyleClasses(version, {"Danger"});
    auto* link = new HyperlinkButton("New", QUrl("https://example.invalid/changelog.html"));
    SetStyleClasses(link, {"WithIcon", "Underline"});
    link->SetColorKey("SemiRed4");
    // The badge takes an interactive control as its content, here a link and below an icon button,
    // with a short header text beside it.
    version->SetContent(link);
    version->SetHeader("1.2");
    row->addWidget(version);
    auto* bell = new Badge;
    bell->SetContent(new IconButton({}, "SemiIconBell"));
    bell->SetHeader("3");
    row->addWidget(bell);
    return strip;
}

// Builds the page body as one column: a title row, the marquee, the settings box beside the
// progress area, and a bar of actions at the bottom. Like the strip, it is returned without a
// parent.
QWidget* Content() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 18, 22, 12);
    auto* title = new QHBoxLayout;
    auto* name = new QLabel;
    // The size is an upper limit: QIcon keeps the proportions of the picture, so the pixmap can be
    // smaller than 250 by 60 in one direction.
    name->setPixmap(QIcon(":/Assets/Qvrntitle.svg").pixmap(QSize(250, 60)));
    title->addWidget(name);
    auto* version = new DualBadge;
    version->setContentsMargins(0, 6, 0, 0);
    SetStyleClasses(version, {"FlatSquare"});
    version->SetHeader("V");
    version->SetContent("1.0");
    title->addWidget(version);
    title->addStretch(1);
    // The row has no widget of its own. Its labels become children of the content when the row is
    // added to the column here.
    column->addLayout(title);
    column->addSpacing(16);
    auto* marquee = new Marquee;
    marquee->SetText("Rewrites AI-drafted English so it reads naturally. Review the result for accuracy.");
    column->addWidget(marquee);

    auto* body = new QHBoxLayout;
    auto* settings = new GroupBox;
    settings->SetBorderColorKey("SemiColorSuccess");
    settings->SetBorderThickness({8, 8, 24, 24});
    settings->SetCornerRadius(48);
    settings->SetPadding({2, 2, 2, 2});
    settings->SetHeaderSpacing(12);
    auto* header = new QLabel("Rewrite Settings");
    SetStyleClasses(header, {"Success"});
    settings->SetHeader(header);
    auto* settingsBody = new QWidget;
    auto* settingsColumn = new QVBoxLayout(settingsBody);
    auto* uploader = new Controls::FileUploader;
    // A fixed height keeps the uploader from taking the space of the label and check boxes below
    // it.
    uploader->setFixedHeight(180);
    settingsColumn->addWidget(uploader);
    auto* protect = new QLabel("Protect the following elements (checked = not rewritten)");
    SetStyleClasses(protect, {"Quaternary"});
    protect->setWordWrap(true);
    settingsColumn->addWidget(protect);
    for (const char* caption : {"Tables", "Equations", "Hyperlinks"}) {
        auto* box = new QCheckBox(caption);
        box->setChecked(true);
        settingsColumn->addWidget(box);
    }
    settings->SetContent(settingsBody);
    // Stretch 1 here against 2 for the right column shares the spare width roughly one third to
    // two thirds, as far as the minimum sizes allow.
    body->addWidget(settings, 1);

    auto* right = new QVBoxLayout;
    auto* lottie = new LottiePlayer;
    lottie->SetSource(":/Assets/defaultloading.json");
    lottie->setFixedSize(160, 160);
    right->addWidget(lottie, 0, Qt::AlignHCenter);
    auto* waiting = new QLabel("Loading database...");
    SetStyleClasses(waiting, {"Success", "H6"});
    right->addWidget(waiting, 0, Qt::AlignHCenter);
    auto* progress = new QProgressBar;
    SetStyleClasses(progress, {"Success"});
    // A new QProgressBar runs from 0 to 100, so this fills it to 64%.
    progress->setValue(64);
    progress->setFixedHeight(20);
    right->addWidget(progress);
    // Takes up the remaining height so that the animation, text and bar stay together at the top.
    right->addStretch(1);
    body->addLayout(right, 2);
    // The body is the only row with a stretch factor, so it gets the extra height when the window
    // grows.
    column->addLayout(body, 1);

    auto* bar = new QHBoxLayout;
    auto* slider = new Controls::AIStrengthSlider;
    slider->SetValue(2);
    slider->setFixedWidth(460);
    bar->addWidget(slider);
    // Pushes the three buttons to the right edge, away from the slider.
    bar->addStretch(1);
    auto* page = new IconButton("Switch to Word Rewrite", "SemiIconLineHeight");
    SetStyleClasses(page, {"Outline", "Large", "Warning"});
    bar->addWidget(page);
    auto* rewrite = new IconButton("Rewrite", "SemiIconAIFilled");
    SetStyleClasses(rewrite, {"Solid", "Colorful", "Primary", "Large"});
    bar->addWidget(rewrite);
    auto* stop = new IconButton("Stop", "SemiIconFavoriteList");
    SetStyleClasses(stop, {"Large", "Danger"});
    bar->addWidget(stop);
    column->addLayout(bar);
    return content;
}

// Tells a drawn picture from a blank one by counting distinct colours at every seventh pixel in
// both directions. A 1040 by 680 picture gives 149 x 98 = 14602 samples, and more than 20 colours
// must turn up among them. An empty image gives no samples and therefore false.
bool HasManyColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return colours.size() > 20;
}

}  // namespace

TEST(Gallery, EveryControlDrawsInLightAndDark) {
    // Installed before any widget is built, so that the controls are created under the theme they
    // are pictured with.
    InstallApplicationTheme(*qApp);
    const QString folder = QDir(tq::test::BinaryDir()).filePath("screenshots");
    // Creates missing parent folders as well and succeeds if the folder exists. Saving an image
    // does not create folders by itself.
    QDir().mkpath(folder);

    Window window;
    window.resize(1040, 680);
    window.SetRightContent(TitleStrip());
    window.SetContent(Content());
    window.show();
    // Runs the event loop so that layout and the first paint are done before a picture is taken.
    QTest::qWait(50);

    for (auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
        // The same window is kept for both variants, so this also tests that existing controls
        // pick up a theme change.
        ThemeManager::Instance().SetCurrent(variant);
        QTest::qWait(30);
        const QImage shot = window.grab().toImage();
        const QString name = variant == ThemeVariant::Light ? "gallery-light.png" : "gallery-dark.png";
        // Saved before the checks, so the picture is there to look at when one of them fails.
        shot.save(QDir(folder).filePath(name));
        EXPECT_TRUE(HasManyColours(shot)) << name.toStdString();
        // Three pixels above the bottom edge lies within the content's 12 pixel bottom margin, so
        // this reads the bare page background and not a control. Lightness runs from 0 to 255;
        // above 128 counts as light and must match the variant.
        const QColor corner = shot.pixelColor(window.width() / 2, window.height() - 3);
        EXPECT_EQ(corner.lightness() > 128, variant == ThemeVariant::Light) << name.toStdString();
    }

    // The overlay picture is taken in one known variant, and the shared theme manager is left on
    // Light for later tests.
    ThemeManager::Instance().SetCurrent(ThemeVariant::Light);
    bool closed = false;
    // The pointers are passed as parameters and not captured. Parameters are copied into the
    // coroutine frame, while captures would live in the temporary lambda object, which is gone by
    // the time the box closes and the coroutine resumes.
    [](Window* host, bool* closed) -> QCoro::Task<> {
        co_await OverlayMessageBox::ShowAsync("The source Word file is open or in use. Please close it before rewriting.",
                                              "File In Use", MessageBoxIcon::Error, MessageBoxButton::OK, host);
        *closed = true;
    }(&window, &closed);
    QTest::qWait(30);
    window.grab().save(QDir(folder).filePath("gallery-overlay.png"));
    auto cards = window.findChildren<MessageBoxCard*>();
    // Stops the test if there is no card, since first() on an empty list is not allowed.
    ASSERT_EQ(cards.size(), 1);
    cards.first()->OkButton()->click();
    // Gives the coroutine a chance to resume after the click and set the flag.
    QTest::qWait(10);
    EXPECT_TRUE(closed);
}

// The box of an unchecked check box must stand out from the page in both variants; Fusion's
// own outline is near-black on the dark theme.
TEST(Gallery, CheckBoxIndicatorIsVisibleInBothVariants) {
    InstallApplicationTheme(*qApp);
    QWidget page;
    // Makes the page paint its palette's window colour, the same colour the contrast is measured
    // against below.
    page.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&page);
    auto* unchecked = new QCheckBox("Protect tables");
    auto* checked = new QCheckBox("Protect math");
    checked->setChecked(true);
    row->addWidget(unchecked);
    row->addWidget(checked);
    page.show();
    for (auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
        ThemeManager::Instance().SetCurrent(variant);
        QTest::qWait(20);
        for (QCheckBox* box : {unchecked, checked}) {
            const QImage shot = box->grab().toImage();
            // The style is asked where it draws the indicator, so the test does not rely on fixed
            // pixel positions. initFrom copies the widget's state, rectangle and palette into the
            // option, and the answer is in the check box's own coordinates, which match the
            // grabbed picture.
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            // Read again in each pass because the palette changes with the variant.
            const int background = page.palette().color(QPalette::Window).lightness();
            int contrast = 0;
            // Walks along the middle row of the indicator and keeps the largest difference in
            // lightness, so a thin outline is enough to pass. With a background of 30 and an
            // outline of 120 the contrast is 90, above the required 60. right() is the last column
            // inside the rectangle, hence <=.
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                contrast = std::max(contrast, std::abs(shot.pixelColor(x, indicator.center().y()).lightness() - background));
            EXPECT_GT(contrast, 60) << box->text().toStdString() << (variant == ThemeVariant::Dark ? " dark" : " light");
        }
    }
    // Puts the shared variant back to Light, so later tests do not start in the dark theme.
    ThemeManager::Instance().SetCurrent(ThemeVariant::Light);
}

TEST(Gallery, FilePickerStates) {
    InstallApplicationTheme(*qApp);
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* selected = new Controls::FileUploader;
    auto* failed = new Controls::FileUploader;
    // Set before the file is offered, because the extension has to be judged against this list.
    failed->SetAllowedExtensions(".docx;");
    const QString folder = QDir(tq::test::BinaryDir()).filePath("screenshots");
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath("Quarterly report for the board.docx"));
    // Opening for writing creates the file, and closing it at once leaves it empty. The first
    // uploader is thus given a path that really exists.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    tq::test::Await(selected->AcceptFileAsync(QUrl::fromLocalFile(file.fileName())));
    // A .txt file does not match the list given to this uploader, so it stands for the refused
    // case beside the accepted one. Both calls are awaited, so the picture shows how they ended
    // and not a state in between.
    tq::test::Await(failed->AcceptFileAsync(QUrl::fromLocalFile(QDir(folder).filePath("notes.txt"))));
    for (auto* uploader : {selected, failed}) {
        uploader->setFixedSize(300, 180);
        layout->addWidget(uploader);
    }
    row.show();
    QTest::qWait(200);  // past the fill transition
    const QImage shot = row.grab().toImage();
    shot.save(QDir(folder).filePath("gallery-file-picker.png"));
    EXPECT_TRUE(HasManyColours(shot));
}

TEST(Gallery, SplashLayout) {
    InstallApplicationTheme(*qApp);
    SplashWindow splash;
    splash.setFixedSize(400, 350);
    auto* card = new QFrame;
    card->setObjectName("SplashCard");
    // The selector names this one object. A rule without a selector would also apply to the card's
    // children and give each of them a white rounded background.
    card->setStyleSheet("#SplashCard { background: white; border-radius: 20px; }");
    auto* column = new QVBoxLayout(card);
    auto* title = new QLabel("Loading database...");
    SetStyleClasses(title, {"Success", "H6"});
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* lottie = new LottiePlayer;
    lottie->SetSource(":/Assets/loading.json");
    column->addWidget(lottie, 1);
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    // 420 of 1000 fills the bar to 42%. The fine range allows steps smaller than one percent.
    bar->setValue(420);
    bar->setFixedHeight(20);
    SetStyleClasses(bar, {"Success"});
    column->addWidget(bar);
    auto* exit = new IconButton("Exit Now");
    SetStyleClasses(exit, {"Large", "Danger"});
    column->addWidget(exit, 0, Qt::AlignHCenter);
    splash.SetContent(card);
    splash.show();
    // Lets the event loop lay out and paint the splash, and lets the animation advance, before the
    // picture is taken.
    QTest::qWait(400);
    const QImage shot = splash.grab().toImage();
    const QString folder = QDir(tq::test::BinaryDir()).filePath("screenshots");
    QDir().mkpath(folder);
    shot.save(QDir(folder).filePath("gallery-splash.png"));
    // With the card in the window's corner and a radius of 20, the corner circle has its centre at
    // (20, 20). This pixel is about 26 away from it, outside the curve, so nothing may be painted
    // there.
    EXPECT_EQ(qAlpha(shot.pixel(1, 1)), 0);  // see-through outside the rounded card
    EXPECT_TRUE(HasManyColours(shot));
}
