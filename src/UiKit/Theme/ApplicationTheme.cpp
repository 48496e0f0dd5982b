/*
 * Gives the whole application its look: fonts, a palette, a generated style sheet and a style that
 * paints check boxes itself. InstallApplicationTheme sets the style and font once, then applies
 * palette and sheet for the current ThemeVariant, and again whenever ThemeManager signals a
 * change. Palette, sheet and check boxes take their colours through ThemeColor by key and variant,
 * so a switch means recomputing them, not editing stored values. ThemeIcon stands apart: it
 * renders an SVG resource in one given colour, and the resulting icon doesn't follow later theme
 * switches.
 */
#include "UiKit/Theme/ApplicationTheme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <QSvgRenderer>

#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"

namespace TessalineQuillmere::UiKit {

namespace {

// A system folder, not bundled resources, so the faces may be absent; LoadInter accepts that and
// leaves the choice of a replacement to Qt's font matching.
const char* const InterFolder = "/usr/share/fonts/opentype/inter";
// The sheet asks for weight 600 on buttons and titles, which is the SemiBold face; a new weight in
// the sheet needs its file listed here.
const char* const InterFaces[] = {"Inter-Regular.otf", "Inter-Italic.otf", "Inter-Medium.otf",
                                  "Inter-SemiBold.otf", "Inter-Bold.otf"};

// Registers the font files with Qt once per process. A missing file is skipped silently; a warning
// appears only when a file exists but Qt refuses it, which addApplicationFont reports as -1.
void LoadInter() {
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the loop, so a face that fails is not tried again by a later call.
    loaded = true;
    for (const char* face : InterFaces) {
        const QString path = QDir(QString::fromLatin1(InterFolder)).filePath(QString::fromLatin1(face));
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) < 0)
            qWarning("Could not load the font %s", qUtf8Printable(path));
    }
}

// "Monospace" is fontconfig's alias, not an installed family: in a family list Qt skips it
// and falls back to the proportional default font. Point it at the system's monospace font
// (DejaVu Sans Mono on Debian) so that every list ending in the generic name gets one.
void ResolveGenericMonospace() {
    const QString generic = QStringLiteral("Monospace");
    // An installed family of that name, or a substitution made earlier, wins; this also makes
    // repeated calls harmless, since the second finds the first one's entry.
    if (QFontDatabase::hasFamily(generic) || !QFont::substitutes(generic).isEmpty())
        return;
    // QFontInfo describes the font that was actually matched, not the one requested, so
    // fixedPitch() reveals when the system's answer is really proportional; the named family is
    // used then.
    const QFontInfo fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QFont::insertSubstitution(generic, fixed.fixedPitch() ? fixed.family() : QStringLiteral("DejaVu Sans Mono"));
}

// Keeps the alpha channel, in the #AARRGGBB order that Qt style sheets read: white with alpha 128
// becomes #80ffffff. The plain name() would drop the transparency.
QString Hex(const QColor& color) { return color.name(QColor::HexArgb); }

// Covers what the style sheet leaves to the palette, such as the base brush CheckBoxStyle fills an
// empty box with.
QPalette PaletteFor(ThemeVariant v) {
    auto c = [v](const char* key) { return ThemeColor(QString::fromLatin1(key), v); };
    QPalette p;
    p.setColor(QPalette::Window, c("SemiColorBackground0"));
    p.setColor(QPalette::WindowText, c("SemiColorText0"));
    p.setColor(QPalette::Base, c("SemiColorBackground0"));
    p.setColor(QPalette::AlternateBase, c("SemiColorBackground1"));
    p.setColor(QPalette::Text, c("SemiColorText0"));
    p.setColor(QPalette::PlaceholderText, c("SemiColorText3"));
    p.setColor(QPalette::Button, c("SemiColorBackground2"));
    p.setColor(QPalette::ButtonText, c("SemiColorText0"));
    p.setColor(QPalette::Highlight, c("SemiColorPrimary"));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, c("SemiColorLink"));
    p.setColor(QPalette::ToolTipBase, c("SemiColorBackground2"));
    p.setColor(QPalette::ToolTipText, c("SemiColorText0"));
    p.setColor(QPalette::Mid, c("Divider"));
    // setColor without a group writes the active, inactive and disabled groups together, so these
    // disabled overrides must come after the calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c("SemiColorText3"));
    return p;
}

// Fusion outlines the check box with the window colour darkened, which vanishes on the dark
// theme's near-black window; the box is drawn from theme colours instead, in both variants.
class CheckBoxStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Takes over the check box indicator alone and forwards other elements to the wrapped style.
    // The application sheet has no QCheckBox rule; adding one for the indicator would hand its
    // drawing to the style sheet and bypass this method.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // Read on every paint rather than stored, so a repaint after a theme switch is enough to
        // get the new colours.
        const ThemeVariant v = ThemeManager::Instance().Current();
        const QColor accent = ThemeColor(u"SemiColorPrimary", v);
        // State_NoChange is the partly checked state of a tri-state box; it is filled like a
        // checked one and differs only in the mark.
        const bool marked = option->state & (State_On | State_NoChange);
        // The inset leaves room for the outline, which straddles the edge by half its 1.5 width.
        // In a 16 by 16 rectangle the box runs from 1 to 15 and the stroke from 0.25 to 15.75, so
        // nothing is clipped.
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Fades outline, fill and mark alike, since opacity applies to all that follows until
        // restore().
        if (!(option->state & State_Enabled))
            painter->setOpacity(0.45);
        painter->setPen(QPen(marked ? accent : ThemeColor(u"SemiColorTertiary", v), 1.5));
        painter->setBrush(marked ? QBrush(accent) : option->palette.base());
        painter->drawRoundedRect(box, 3, 3);
        painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        // Maps fractions of the box to painter coordinates, so the marks scale with the indicator:
        // with left 1 and width 14, x = 0.5 gives 8.
        const auto at = [&box](qreal x, qreal y) {
            return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
        };
        // A tick in three points for checked, a horizontal dash for partly checked, nothing for
        // unchecked.
        if (option->state & State_On)
            painter->drawPolyline(QList<QPointF>{at(0.24, 0.52), at(0.42, 0.70), at(0.76, 0.32)});
        else if (option->state & State_NoChange)
            painter->drawLine(at(0.25, 0.5), at(0.75, 0.5));
        painter->restore();
    }
};

}  // namespace

// Inter comes first for text, followed by at most one emoji family: the first in the list that is
// installed. With none installed the result is Inter alone.
QStringList DefaultFontFamilies() {
    QStringList families{QStringLiteral("Inter")};
    const QStringList installed = QFontDatabase::families();
    for (const char* emoji : {"Noto Color Emoji", "Twemoji", "JoyPixels", "Apple Color Emoji"}) {
        if (installed.contains(QString::fromLatin1(emoji))) {
            families << QString::fromLatin1(emoji);
            break;
        }
    }
    return families;
}

// Builds the complete sheet for one variant. The ~= selectors match one whole word of the
// styleClass property, so classes combine, as in "Solid Danger". Qt evaluates them when a widget
// is polished, so changing the property later needs a repolish. Rules of equal specificity are
// settled by order, which makes the sequence of the blocks below significant. The arg() calls with
// several strings number the placeholders from %1 in argument order. Tool tips are dark with white
// text in both variants.
QString ApplicationStyleSheet(ThemeVariant v) {
    auto c = [v](const char* key) { return Hex(ThemeColor(QString::fromLatin1(key), v)); };
    QString sheet;
    // Text classes.
    sheet += QStringLiteral(
        "QLabel[styleClass~=\"Success\"] { color: %1; }"
        "QLabel[styleClass~=\"Warning\"] { color: %2; }"
        "QLabel[styleClass~=\"Danger\"] { color: %3; }"
        "QLabel[styleClass~=\"Primary\"] { color: %4; }"
        "QLabel[styleClass~=\"Secondary\"] { color: %5; }"
        "QLabel[styleClass~=\"Tertiary\"] { color: %6; }"
        "QLabel[styleClass~=\"Quaternary\"] { color: %7; }"
        "QLabel[styleClass~=\"H6\"] { font-size: 16px; font-weight: 600; }"
        "QLabel[styleClass~=\"TitleTextBlock\"] { font-size: 18px; font-weight: 600; }")
                 .arg(c("SemiColorSuccess"), c("SemiColorWarning"), c("SemiColorDanger"), c("SemiColorPrimary"),
                      c("SemiColorText1"), c("SemiColorText2"), c("SemiColorText3"));
    // Buttons: light (default), solid and outline appearances, six tones, three sizes.
    sheet += QStringLiteral(
        "QPushButton { background: %1; color: %2; border: 1px solid transparent; border-radius: 6px;"
        " padding: 5px 14px; font-weight: 600; min-height: 22px; }"
        "QPushButton:hover { background: %3; }"
        "QPushButton:pressed { background: %4; }"
        "QPushButton:disabled { color: %5; background: %1; }"
        "QPushButton[styleClass~=\"Outline\"] { background: transparent; border: 1px solid %6; }"
        "QPushButton[styleClass~=\"Outline\"]:hover { background: %3; }"
        "QPushButton[styleClass~=\"Borderless\"] { background: transparent; }"
        "QPushButton[styleClass~=\"Borderless\"]:hover { background: %3; }")
                 .arg(c("SemiColorFill0"), c("SemiColorPrimary"), c("SemiColorFill1"), c("SemiColorFill2"),
                      c("SemiColorText3"), c("SemiColorBorder"));
    // The class word, its colour key and the key used when a solid button is hovered. Primary
    // alone has a separate hover colour; the other tones repeat their own, so their solid buttons
    // look the same under the pointer.
    const struct {
        const char* name;
        const char* key;
        const char* hover;
    } tones[] = {{"Primary", "SemiColorPrimary", "SemiColorPrimaryHover"},
                 {"Secondary", "SemiColorSecondary", "SemiColorSecondary"},
                 {"Tertiary", "SemiColorTertiary", "SemiColorTertiary"},
                 {"Success", "SemiColorSuccess", "SemiColorSuccess"},
                 {"Warning", "SemiColorWarning", "SemiColorWarning"},
                 {"Danger", "SemiColorDanger", "SemiColorDanger"}};
    for (const auto& tone : tones) {
        const QString name = QString::fromLatin1(tone.name);
        sheet += QStringLiteral("QPushButton[styleClass~=\"%1\"] { color: %2; }"
                                "QPushButton[styleClass~=\"Outline\"][styleClass~=\"%1\"] { border-color: %2; }"
                                "QPushButton[styleClass~=\"Solid\"][styleClass~=\"%1\"] { background: %2; color: white; }"
                                "QPushButton[styleClass~=\"Solid\"][styleClass~=\"%1\"]:hover { background: %3; }"
                                // A tone outranks the plain :disabled rule, so each tone greys out on its own.
                                "QPushButton[styleClass~=\"%1\"]:disabled { color: %4; }"
                                "QPushButton[styleClass~=\"Outline\"][styleClass~=\"%1\"]:disabled { border-color: %5; }")
                     .arg(name, c(tone.key), c(tone.hover), c("SemiColorText3"), c("SemiColorBorder"));
    }
    // Has to follow the tone loop. Solid:disabled (one attribute, one state) ties in specificity
    // with Solid plus a tone (two attributes), so a disabled "Solid Danger" button turns grey only
    // because this rule is written later. The plain Solid rule, with a single attribute, still
    // loses to the toned one, which keeps an enabled button in its tone.
    sheet += QStringLiteral(
        "QPushButton[styleClass~=\"Solid\"] { background: %1; color: white; }"
        "QPushButton[styleClass~=\"Solid\"]:hover { background: %2; }"
        "QPushButton[styleClass~=\"Solid\"]:disabled { background: %3; color: %4; }"
        // Colorful outranks a tone: two attributes, and written after the tones.
        "QPushButton[styleClass~=\"Colorful\"], QPushButton[styleClass~=\"Colorful\"][styleClass~=\"Primary\"]"
        " { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #3B82F6, stop:1 #8B5CF6); color: white; }"
        "QPushButton[styleClass~=\"Colorful\"]:hover, QPushButton[styleClass~=\"Colorful\"][styleClass~=\"Primary\"]:hover"
        " { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2563EB, stop:1 #7C3AED); }"
        "QPushButton[styleClass~=\"Colorful\"]:disabled, QPushButton[styleClass~=\"Colorful\"][styleClass~=\"Primary\"]:disabled"
        " { background: %3; color: %4; }"
        "QPushButton[styleClass~=\"Large\"] { padding: 8px 20px; font-size: 15px; min-height: 26px; border-radius: 8px; }"
        "QPushButton[styleClass~=\"Small\"] { padding: 2px 8px; font-size: 12px; min-height: 18px; }")
                 .arg(c("SemiColorPrimary"), c("SemiColorPrimaryHover"), c("SemiColorFill1"), c("SemiColorText3"));
    // Progress bars, cards, tool tips, lists, check boxes, scroll bars.
    sheet += QStringLiteral(
        "QProgressBar { border: none; border-radius: 5px; background: %1; text-align: center; color: %2;"
        " font-size: 11px; font-weight: 600; }"
        "QProgressBar::chunk { border-radius: 5px; background: %3; }"
        "QProgressBar[styleClass~=\"Success\"]::chunk { background: %4; }"
        "QFrame[styleClass~=\"CardBorder\"] { background: %5; border: 1px solid %6; border-radius: 10px; }"
        "QFrame[styleClass~=\"Hover\"]:hover { background: %1; }"
        "QToolTip { background: %7; color: %8; border: none; border-radius: 6px; padding: 6px 8px; }"
        "QListView { background: %5; border: none; border-radius: 8px; outline: none; }"
        "QListView::item { border-radius: 6px; padding: 2px; }"
        "QListView::item:hover { background: %1; }"
        "QListView::item:selected { background: %1; color: %2; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: %9; border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
        "QScrollBar::handle:horizontal { background: %9; border-radius: 3px; min-width: 24px; }")
                 .arg(c("SemiColorFill0"), c("SemiColorText0"), c("SemiColorPrimary"), c("SemiColorSuccess"),
                      c("SemiColorBackground2"), c("SemiColorBorder"),
                      v == ThemeVariant::Dark ? QStringLiteral("#3A3B42") : QStringLiteral("#2B2F36"),
                      QStringLiteral("#FFFFFF"), c("SemiColorFill2"));
    return sheet;
}

// Call once, after the QApplication exists: each call adds another connection to Changed, and the
// sheet would then be rebuilt several times per switch. The application takes ownership of the
// style, and the proxy of the Fusion style inside it.
void InstallApplicationTheme(QApplication& app) {
    app.setStyle(new CheckBoxStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    LoadInter();
    ResolveGenericMonospace();
    QFont font(QStringLiteral("Inter"));
    // Replaces the single family given to the constructor with the full list.
    font.setFamilies(DefaultFontFamilies());
    // Pixels, like the sizes in the style sheet, so the default text keeps its proportion to 12px
    // small buttons and 18px titles.
    font.setPixelSize(14);
    app.setFont(font);
    // Rebuilds palette and sheet for one variant. The sheet is set inside the callback, so
    // RepolishKeepingFonts surrounds the change for the widgets that exist at that moment.
    auto apply = [&app](ThemeVariant variant) {
        app.setPalette(PaletteFor(variant));
        RepolishKeepingFonts(QApplication::allWidgets(),
                             [&app, variant] { app.setStyleSheet(ApplicationStyleSheet(variant)); });
    };
    // Changed reports later switches only, so the starting variant is applied by hand.
    apply(ThemeManager::Instance().Current());
    // With app as the context object, the connection ends when the application is destroyed, so
    // the captured reference is not used after that.
    QObject::connect(&ThemeManager::Instance(), &ThemeManager::Changed, &app, apply);
}

// Returns a null icon if the resource can't be opened. The colour is baked into the pixmaps, so
// callers have to request a new icon when the theme changes.
QIcon ThemeIcon(const QString& key, const QColor& color, int size) {
    QFile file(QStringLiteral(":/Assets/Icons/%1.svg").arg(key));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // Done on the text, before parsing. HexRgb leaves out the alpha, which the painter's opacity
    // adds back below: red with alpha 128 is written as #ff0000 and drawn at about 0.5.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QIcon icon;
    // One pixmap for normal and one for double-density screens: size 16 gives 16 by 16 and 32 by
    // 32 pixels, both shown as 16 logical units.
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        // A new pixmap's contents are undefined, so it must be cleared before drawing.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
        // Painting has to be finished before the pixmap is changed and copied into the icon.
        painter.end();
        // Set after rendering, so the drawing above fills the pixmap in raw pixels; the ratio only
        // tells Qt how large to show it.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace TessalineQuillmere::UiKit
