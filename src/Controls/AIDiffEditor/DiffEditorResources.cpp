/*
 * Holds the editor's colours in one table and turns them into a style sheet. DiffEditorStyleSheet
 * fills its templates through Css, which looks each key up with DiffEditorResource for the wanted
 * variant. The sheet is built anew on each call and holds fixed colours, so a theme change needs a
 * new sheet. Rules that are equally specific are settled by their order, so the order of the
 * appended pieces matters.
 */
#include "Controls/AIDiffEditor/DiffEditorResources.h"

#include <QHash>

namespace TessalineQuillmere::Controls {

namespace {

// Both values are 0xAARRGGBB, so the first byte is the opacity: 0x18 in front makes a tint of
// 24/255, 0xFF a solid colour.
struct LightAndDark {
    QRgb Light;
    QRgb Dark;
};

const QHash<QString, LightAndDark>& Dictionary() {
    // Built on the first call and shared by all later ones, so the iterators that lookups take
    // stay valid.
    static const QHash<QString, LightAndDark> dictionary{
        {QStringLiteral("DiffEditor.HeaderBackground"), {0xFFF2F4F7, 0xFF1B1D2E}},
        {QStringLiteral("DiffEditor.HeaderBorderBrush"), {0xFFDDE2EA, 0xFF2B2E48}},
        {QStringLiteral("DiffEditor.TitleForeground"), {0xFF1A1D2E, 0xFFCDD6F4}},
        {QStringLiteral("DiffEditor.SubtleForeground"), {0xFF8A929E, 0xFF6C7394}},
        {QStringLiteral("DiffEditor.SplitterBackground"), {0xFFDDE2EA, 0xFF2B2E48}},
        {QStringLiteral("DiffEditor.LeftEditorBackground"), {0xFFF7F8FA, 0xFF181825}},
        {QStringLiteral("DiffEditor.RightEditorBackground"), {0xFFFFFFFF, 0xFF1E1E2E}},
        {QStringLiteral("DiffEditor.FloatingBackground"), {0xFFFFFFFF, 0xFF24263C}},
        {QStringLiteral("DiffEditor.FloatingBorderBrush"), {0xFFD0D5DD, 0xFF3A3D5C}},
        {QStringLiteral("DiffEditor.DangerForeground"), {0xFFDC2626, 0xFFF38BA8}},
        {QStringLiteral("DiffEditor.ToggleCheckedBackground"), {0x18DC2626, 0x22F38BA8}},
        {QStringLiteral("DiffEditor.ToggleCheckedForeground"), {0xFFDC2626, 0xFFF38BA8}},
        {QStringLiteral("DiffEditor.GhostHoverBackground"), {0x12000000, 0x18FFFFFF}},
        {QStringLiteral("DiffEditor.GhostPressedBackground"), {0x1E000000, 0x25FFFFFF}},
    };
    return dictionary;
}

// Style sheets take colours as rgba() with alpha 0..255.
QString Css(const QString& key, UiKit::ThemeVariant variant) {
    // The toggle's light checked background 0x18DC2626 becomes rgba(220,38,38,24).
    const QColor color = DiffEditorResource(key, variant);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

}  // namespace

QColor DiffEditorResource(const QString& key, UiKit::ThemeVariant variant) {
    const auto found = Dictionary().find(key);
    // An unknown key gives an invalid QColor rather than an error; in a style sheet it would come
    // out as opaque black, rgba(0,0,0,255).
    if (found == Dictionary().end())
        return {};
    // fromRgba keeps the alpha byte; the plain QColor(QRgb) constructor would drop it and turn the
    // translucent hover tints solid.
    return QColor::fromRgba(variant == UiKit::ThemeVariant::Dark ? found->Dark : found->Light);
}

QString DiffEditorStyleSheet(UiKit::ThemeVariant variant) {
    // Takes the key without its "DiffEditor." prefix, so a misspelt name here shows up only as
    // black.
    auto c = [variant](const char* key) { return Css(QString::fromLatin1("DiffEditor.") + QLatin1String(key), variant); };
    // Declarations without braces, to be pasted into several rules. The transparent border keeps
    // its one pixel of room in the button's size.
    const QString ghost = QStringLiteral(
        "background: transparent; border: 1px solid transparent; padding: 5px 10px; font-size: 12px;"
        " font-weight: normal; min-height: 0px;");
    QString sheet;
    sheet += QStringLiteral("QFrame#PaneHeader { background: %1; border: none; border-bottom: 1px solid %2; }\n").arg(c("HeaderBackground"), c("HeaderBorderBrush"));
    sheet += QStringLiteral("QLabel#PaneCaption { color: %1; font-size: 13px; font-weight: 600; }\n").arg(c("TitleForeground"));
    sheet += QStringLiteral("QLabel#LeftWordCountText, QLabel#RightWordCountText { color: %1; font-size: 12px; }\n")
                 .arg(c("SubtleForeground"));
    // The two-argument arg() fills %1 and %2 in one pass, so the pasted text is not searched for
    // place markers again.
    sheet += QStringLiteral("QPushButton[class=\"ghost\"], QPushButton[class=\"ghost-danger\"], QPushButton[class=\"ghost-toggle\"]"
                            " { %1 border-radius: 5px; color: %2; }\n").arg(ghost, c("TitleForeground"));
    // The second attribute makes this selector more specific, so its padding beats the shared 5px
    // 10px. The value compares with the widget's dynamic property "compact".
    sheet += QStringLiteral("QPushButton[class=\"ghost\"][compact=\"true\"] { padding: 3px; }\n");
    // As specific as the shared rule above, so it has to come later for its colour to win.
    sheet += QStringLiteral("QPushButton[class=\"ghost-danger\"] { color: %1; }\n").arg(c("DangerForeground"));
    sheet += QStringLiteral("QPushButton[class=\"float-btn\"] { %1 border-radius: 4px; color: %2; }\n").arg(ghost, c("TitleForeground"));
    sheet += QStringLiteral("QPushButton[class=\"ghost\"]:hover, QPushButton[class=\"ghost-danger\"]:hover,"
                            " QPushButton[class=\"ghost-toggle\"]:hover, QPushButton[class=\"float-btn\"]:hover"
                            " { background: %1; }\n").arg(c("GhostHoverBackground"));
    // A button being pressed is normally hovered too, so this has to follow the hover rule to
    // show.
    sheet += QStringLiteral("QPushButton[class=\"ghost\"]:pressed, QPushButton[class=\"ghost-danger\"]:pressed"
                            " { background: %1; }\n").arg(c("GhostPressedBackground"));
    // Placed after the hover rule so that a checked toggle keeps its checked background under the
    // mouse.
    sheet += QStringLiteral("QPushButton[class=\"ghost-toggle\"]:checked { background: %1; color: %2; }\n")
                 .arg(c("ToggleCheckedBackground"), c("ToggleCheckedForeground"));
    sheet += QStringLiteral("QFrame#FloatingToolbarBorder { background: %1; border: 1px solid %2; border-radius: 8px;"
                            " padding: 2px 4px; }\n").arg(c("FloatingBackground"), c("FloatingBorderBrush"));
    sheet += QStringLiteral("QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 3px; }\n")
                 .arg(c("TitleForeground"), c("FloatingBackground"), c("FloatingBorderBrush"));
    // Slim scroll bars in the panes, in the splitter's colour.
    sheet += QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }\n"
                            "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }\n"
                            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n"
                            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }\n")
                 .arg(c("HeaderBorderBrush"));
    return sheet;
}

}  // namespace TessalineQuillmere::Controls
