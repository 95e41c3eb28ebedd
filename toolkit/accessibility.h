#pragma once

#include <QAccessible>

class QWidget;

namespace toolkit {

// Gives a widget a fixed role in the accessibility tree in place of the one its class has: a
// message line that is an alert, a panel that is a dialog, a painted indicator that is a progress
// bar. Set it right after creating the widget, before anything asks for its accessible object.
// A label keeps its text as its name unless it has an accessible name of its own.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Changes a label's role between an alert and plain text, for a line that is a failure only sometimes.
void setAlert(QWidget* label, bool alert);

// Installs the toolkit's accessible objects (cards, role overrides) once per process.
void installAccessibility();

} // namespace toolkit
