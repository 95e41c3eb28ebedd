/*
 * Gathers a failed backend call into a support report and supplies the button and clipboard step
 * that hand its lines to the person.
 */
#include "app/screens/support_details.h"

#include "app/l10n/app_localizations.h"
#include "app/utils/api_error_text.h"
#include "toolkit/navigator.h"
#include "toolkit/widgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

namespace quorvane {

using namespace std::chrono_literals;

QPushButton* makeCopyDetailsButton(QWidget* parent)
{
    QPushButton* button = toolkit::makeButton(toolkit::ButtonKind::Text, QString(), parent);
    button->setObjectName(QStringLiteral("copyDetails"));
    return button;
}

void retranslateCopyDetails(QPushButton* button, const AppLocalizations& texts)
{
    button->setText(texts.copyDetailsButton());
    button->setAccessibleName(texts.copyDetailsButton());
}

void copyDetails(toolkit::Screen* screen, const QStringList& lines)
{
    // join() puts breaks only between lines, so the last one gets its own: "a", "b" become
    // "a\nb\n".
    QGuiApplication::clipboard()->setText(lines.join(u'\n') + u'\n');
    // Without texts only the confirmation is skipped; the copy is already made.
    if (const AppLocalizations* texts = AppLocalizations::of(screen))
        screen->showSnackBar(texts->detailsCopied(), 4s);
}

QStringList recordBackendFailure(const AppServices& services, const QString& call, const QString& shown,
                                 const std::exception_ptr& failure, const SupportSecrets& secrets)
{
    SupportReport report;
    report.step = SupportStep::backendCall;
    report.errors << shown;
    // Both values go into one arg() call, so a "%2" inside the URL is not taken for a placeholder.
    report.answers << QStringLiteral("Backend %1, call: %2").arg(services.backend.baseUrl, call);
    try {
        // Rethrowing is how the stored exception's type is recovered; failure must not be null.
        std::rethrow_exception(failure);
    } catch (const ApiException& error) {
        report.errors << error.toString();
        if (error.statusCode())
            report.answers << QStringLiteral("Status: HTTP %1").arg(*error.statusCode());
    } catch (const std::exception& error) {
        report.errors << QString::fromUtf8(error.what());
    } catch (...) {
        report.errors << QStringLiteral("a failure without a description");
    }
    // The report holds the texts as they came; use the returned lines, not these.
    return recordFailure(services.supportLogFolder, report, secrets);
}

} // namespace quorvane
