#pragma once

#include <QColor>
#include <QIcon>

class QApplication;

namespace toolkit::theme {

// Material 3, light, from the seed #3F51B5 (tonal spot).
namespace color {
inline const QColor primary{0x51, 0x5B, 0x92};
inline const QColor onPrimary{0xFF, 0xFF, 0xFF};
inline const QColor primaryContainer{0xDE, 0xE0, 0xFF};
inline const QColor onPrimaryContainer{0x39, 0x43, 0x79};
inline const QColor secondaryContainer{0xE0, 0xE1, 0xF9};
inline const QColor onSecondaryContainer{0x43, 0x46, 0x59};
inline const QColor surface{0xFB, 0xF8, 0xFF};
inline const QColor onSurface{0x1B, 0x1B, 0x21};
inline const QColor onSurfaceVariant{0x46, 0x46, 0x4F};
inline const QColor surfaceContainerLow{0xF5, 0xF2, 0xFA};
inline const QColor outline{0x76, 0x76, 0x80};
inline const QColor outlineVariant{0xC7, 0xC5, 0xD0};
inline const QColor error{0xBA, 0x1A, 0x1A};
inline const QColor inverseSurface{0x30, 0x30, 0x36};
inline const QColor inverseOnSurface{0xF2, 0xEF, 0xF7};
inline const QColor success{0x2E, 0x7D, 0x32};
inline const QColor warning{0xE6, 0x51, 0x00};
} // namespace color

// Applies palette, font and style sheet once, at start.
void apply(QApplication& app);

enum class Icon { ArrowBack, Language, Server, ChevronRight, Info, OpenInNew, Error, CheckCircle, Sync, Check, Close };
QIcon icon(Icon which, const QColor& tint = color::onSurfaceVariant);
// The icon as the SVG document it is drawn from, in one colour.
QByteArray iconDocument(Icon which, const QColor& tint);

} // namespace toolkit::theme
