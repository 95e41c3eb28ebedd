/*
 * Gives the application its look and draws its tinted icons. Colours from the color namespace
 * reach the widgets by two routes: a palette for what the style draws itself, and a style sheet in
 * which %role names are replaced by hex values. An icon starts as an SVG fragment without colours,
 * is wrapped in a document whose root carries the tint, and is parsed by VectorImage and painted
 * into pixmaps. Finished icons stay in a table for the life of the process.
 */
#include "toolkit/theme.h"

#include "toolkit/vector_image.h"

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>

namespace toolkit::theme {

namespace {

// Drops the alpha, so a translucent role would come out opaque. The faded disabled colours are
// written out in the sheet instead, in Qt's #AARRGGBB order: #611B1B21 is onSurface at alpha 0x61,
// about 38 %.
QString hex(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

// Many rules match dynamic properties such as variant or tone; when one changes after the style is
// applied, the widget has to be polished again. Qt writes a namespace with two dashes, so
// toolkit--Screen means toolkit::Screen. A QLineEdit has 1 + 12 px at each side and 2 + 11 px in
// focus, so its text does not move when the border thickens.
QString styleSheet()
{
    using namespace color;
    // Buttons are 40 px high with fully rounded ends; the variant property picks the kind.
    QString css = QStringLiteral(R"(
QWidget { color: %onSurface; }
toolkit--Screen, QScrollArea, QScrollArea > QWidget > QWidget { background: %surface; }
QLabel[textStyle="title"] { font-size: 22px; }
QLabel[textStyle="titleMedium"] { font-size: 16px; font-weight: 500; }
QLabel[textStyle="secondary"] { color: %onSurfaceVariant; }
QLabel[textStyle="small"] { color: %onSurfaceVariant; font-size: 12px; }
QLabel[tone="error"] { color: %error; }
QLabel[tone="success"] { color: %success; }
QLabel[tone="warning"] { color: %warning; }
/* The focus ring takes the place of a transparent border of the same width: a button sized to its
   words keeps room for them when it has the focus. */
QPushButton { min-height: 40px; max-height: 40px; border-radius: 20px; padding: 0 24px; font-weight: 500; }
QPushButton[variant="filled"] { background: %primary; color: %onPrimary; border: 2px solid transparent; padding: 0 22px; }
QPushButton[variant="filled"]:disabled { background: #1F1B1B21; color: #611B1B21; }
QPushButton[variant="outlined"] { background: transparent; color: %primary; border: 1px solid %outline; }
QPushButton[variant="outlined"]:disabled { color: #611B1B21; border-color: #1F1B1B21; }
QPushButton[variant="tonal"] { background: %secondaryContainer; color: %onSecondaryContainer; border: 2px solid transparent; padding: 0 22px; }
QPushButton[variant="text"] { background: transparent; color: %primary; border: 2px solid transparent; padding: 0 10px; }
QPushButton[variant="text"]:disabled { color: #611B1B21; }
QPushButton:focus { outline: none; border: 2px solid %primary; }
QPushButton[variant="filled"]:focus { border: 2px solid %onPrimaryContainer; }
QPushButton[variant="outlined"][tone="danger"] { color: %error; border-color: %error; }
QPushButton[variant="outlined"][tone="danger"]:focus { border: 2px solid %error; }
QPushButton[variant="filled"][tone="danger"] { background: %error; }
#dialogPanel { background: %surfaceContainerLow; border-radius: 28px; }
QFrame[card="true"] { background: %surfaceContainerLow; border-radius: 12px; }
#qrCard { background: #FFFFFF; border: 1px solid %outlineVariant; border-radius: 12px; padding: 1px; }
#qrCard[focused="true"] { border: 2px solid %primary; padding: 0px; }
QFrame[card="true"]:focus { border: 2px solid %primary; }
QFrame[divider="true"] { background: %outlineVariant; max-height: 1px; min-height: 1px; }
QLineEdit { border: 1px solid %outline; border-radius: 4px; padding: 10px 12px; background: %surface;
            selection-background-color: %primaryContainer; selection-color: %onPrimaryContainer; }
QLineEdit:focus { border: 2px solid %primary; padding: 9px 11px; }
QLineEdit[invalid="true"] { border: 2px solid %error; padding: 9px 11px; }
QProgressBar { border: none; background: %secondaryContainer; max-height: 4px; min-height: 4px; border-radius: 2px; }
QProgressBar::chunk { background: %primary; border-radius: 2px; }
QRadioButton { spacing: 12px; }
QFrame[selectedRow="true"] { background: %primaryContainer; border-radius: 12px; }
#snackBar { background: %inverseSurface; border-radius: 4px; }
#snackBarText { color: %inverseOnSurface; }
QToolTip { color: %inverseOnSurface; background: %inverseSurface; border: none; padding: 4px; }
QMenu { background: %surfaceContainerLow; padding: 8px 0; }
QMenu::item { padding: 10px 24px; }
QMenu::item:selected { background: %secondaryContainer; }
QMenu::item:checked { font-weight: 600; }
)");
    // Each replacement runs over the whole sheet, so a new role has to stand before any role whose
    // name is the beginning of its own. With %primary first, %primaryContainer would turn into
    // #515b92Container. A name without an entry here stays in the sheet as plain text.
    const std::pair<const char*, QColor> roles[] = {
        {"%onSurfaceVariant", onSurfaceVariant}, {"%onSurface", onSurface},
        {"%surfaceContainerLow", surfaceContainerLow}, {"%surface", surface},
        {"%onPrimaryContainer", onPrimaryContainer}, {"%onPrimary", onPrimary},
        {"%primaryContainer", primaryContainer}, {"%primary", primary},
        {"%onSecondaryContainer", onSecondaryContainer}, {"%secondaryContainer", secondaryContainer},
        {"%outlineVariant", outlineVariant}, {"%outline", outline}, {"%error", error},
        {"%inverseSurface", inverseSurface}, {"%inverseOnSurface", inverseOnSurface},
        {"%success", success}, {"%warning", warning},
    };
    // Longer names first, so "%onSurfaceVariant" is not eaten by "%onSurface".
    for (const auto& [name, value] : roles)
        css.replace(QLatin1String(name), hex(value));
    return css;
}

// Simple 24×24 line icons of our own.
QByteArray iconSvg(Icon which)
{
    // Coordinates run from 0 to 24, and no fragment names a colour: fill and stroke come from the
    // root in iconDocument. Line shapes turn the fill off and set a stroke width. Solid shapes set
    // neither, so they also get the inherited stroke of width 1 and grow by half a unit all round.
    switch (which) {
    case Icon::ArrowBack:
        return "<path d='M20 11H7.8l5.6-5.6L12 4l-8 8 8 8 1.4-1.4L7.8 13H20z'/>";
    case Icon::Language:
        return "<circle cx='12' cy='12' r='9' fill='none' stroke-width='1.8'/>"
               "<ellipse cx='12' cy='12' rx='4' ry='9' fill='none' stroke-width='1.6'/>"
               "<path d='M3 12h18M4.5 7.5h15M4.5 16.5h15' fill='none' stroke-width='1.4'/>";
    case Icon::Server:
        return "<rect x='3.5' y='4' width='17' height='6.5' rx='1' fill='none' stroke-width='1.8'/>"
               "<rect x='3.5' y='13.5' width='17' height='6.5' rx='1' fill='none' stroke-width='1.8'/>"
               "<circle cx='7' cy='7.25' r='1.1'/><circle cx='7' cy='16.75' r='1.1'/>";
    case Icon::ChevronRight:
        return "<path d='M9.4 6 8 7.4l4.6 4.6L8 16.6 9.4 18l6-6z'/>";
    case Icon::Info:
        return "<circle cx='12' cy='12' r='9' fill='none' stroke-width='1.8'/><path d='M11 10.5h2V17h-2zM11 7h2v2h-2z'/>";
    case Icon::OpenInNew:
        return "<path d='M19 19H5V5h6V3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-6h-2zM14 3v2h3.6l-9.8 "
               "9.8 1.4 1.4L19 6.4V10h2V3z'/>";
    case Icon::Error:
        return "<circle cx='12' cy='12' r='9' fill='none' stroke-width='1.8'/><path d='M11 7h2v7h-2zM11 15.5h2v2h-2z'/>";
    case Icon::CheckCircle:
        return "<circle cx='12' cy='12' r='9' fill='none' stroke-width='1.8'/>"
               "<path d='m10.5 15.6-3.6-3.6 1.4-1.4 2.2 2.2 5.2-5.2 1.4 1.4z'/>";
    // The space that ends the first literal keeps two numbers apart: without it, 5.3 and 7.5 would
    // be read as 5.37 and .5.
    case Icon::Sync:
        return "<path d='M12 4V1L8 5l4 4V6a6 6 0 0 1 5.2 9l1.5 1.5A8 8 0 0 0 12 4zm0 14a6 6 0 0 1-5.2-9L5.3 "
               "7.5A8 8 0 0 0 12 20v3l4-4-4-4z'/>";
    case Icon::Check:
        return "<path d='M9 16.2 4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z'/>";
    case Icon::Close:
        return "<path d='M19 6.4 17.6 5 12 10.6 6.4 5 5 6.4 10.6 12 5 17.6 6.4 19 12 13.4 17.6 19 19 17.6 13.4 12z'/>";
    }
    // Reached only by a value outside the enumeration, as each enumerator has its case; the icon
    // is then fully transparent.
    return {};
}

} // namespace

QByteArray iconDocument(Icon which, const QColor& tint)
{
    // The alpha is left out here and in the key that icon() uses, so tints that differ only in
    // alpha share one icon.
    const QByteArray colour = tint.name(QColor::HexRgb).toLatin1();
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='" + colour + "' stroke='" + colour +
           "'>" + iconSvg(which) + "</svg>";
}

QIcon icon(Icon which, const QColor& tint)
{
    // Screens ask for the same few icons at every redraw; drawing them once is enough.
    static QHash<QPair<int, QRgb>, QIcon> made;
    // The table has no lock, and QPixmap belongs to the GUI thread, so icons must be asked for on
    // that thread.
    const QPair<int, QRgb> key(int(which), tint.rgb());
    if (const auto it = made.constFind(key); it != made.constEnd())
        return *it;
    const VectorImage image = VectorImage::fromSvg(iconDocument(which, tint));
    QIcon result;
    // QIcon chooses between the two by device pixels: the 48 one serves a 24-pixel icon on a
    // screen of scale 2 without enlarging.
    for (int size : {24, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        image.render(&painter, QRectF(0, 0, size, size));
        // Painting has to be finished before the pixmap is copied into the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    made.insert(key, result);
    return result;
}

void apply(QApplication& app)
{
    // The style goes first because a change of style can reset the palette. The application takes
    // ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A role set without a colour group applies to active, inactive and disabled alike, so the
    // greyed look of disabled buttons comes from the style sheet.
    QPalette palette;
    palette.setColor(QPalette::Window, color::surface);
    palette.setColor(QPalette::WindowText, color::onSurface);
    palette.setColor(QPalette::Base, color::surface);
    palette.setColor(QPalette::AlternateBase, color::surfaceContainerLow);
    palette.setColor(QPalette::Text, color::onSurface);
    palette.setColor(QPalette::Button, color::surfaceContainerLow);
    palette.setColor(QPalette::ButtonText, color::onSurface);
    palette.setColor(QPalette::Highlight, color::primary);
    palette.setColor(QPalette::HighlightedText, color::onPrimary);
    palette.setColor(QPalette::Link, color::primary);
    palette.setColor(QPalette::PlaceholderText, color::onSurfaceVariant);
    palette.setColor(QPalette::ToolTipBase, color::inverseSurface);
    palette.setColor(QPalette::ToolTipText, color::inverseOnSurface);
    app.setPalette(palette);

    // Only the size changes; the family stays as it was. The sheet's textStyle rules replace the
    // 14 with 22, 16 or 12.
    QFont font = app.font();
    font.setPixelSize(14);
    app.setFont(font);
    app.setStyleSheet(styleSheet());
}

} // namespace toolkit::theme
