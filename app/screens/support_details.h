#pragma once

// "Copy details" on a failure: the button, and what pressing it does. The lines are a support
// report that has already been through its redaction (utils/support_report).

#include "app/app_services.h"
#include "app/utils/support_report.h"

#include <QStringList>

#include <exception>

class QPushButton;
class QWidget;

namespace toolkit {
class Screen;
}

namespace quorvane {

class AppLocalizations;

// A text button named "copyDetails"; retranslateCopyDetails() gives it its words.
QPushButton* makeCopyDetailsButton(QWidget* parent);
void retranslateCopyDetails(QPushButton* button, const AppLocalizations& texts);

// Puts the lines on the clipboard and confirms it in the screen's snack bar.
void copyDetails(toolkit::Screen* screen, const QStringList& lines);

// A failed backend call ("verify code", say): the sentence shown, the failure's own words and the
// HTTP status go to the support log; returns the lines for "Copy details".
QStringList recordBackendFailure(const AppServices& services, const QString& call, const QString& shown,
                                 const std::exception_ptr& failure, const SupportSecrets& secrets);

} // namespace quorvane
