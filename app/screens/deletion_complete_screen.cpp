/*
 * Confirms that a deletion is complete, naming the e-mail address, and leads back to the start
 * through its one button. The services, the PBX outcome and the model are not shown here: they are
 * only carried along, so that the next HomeScreen can be made with them.
 */
#include "app/screens/deletion_complete_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/home_screen.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

using toolkit::makeLabel;

DeletionCompleteScreen::DeletionCompleteScreen(AppServices services, QString email, PbxScanOutcome pbx, QString model,
                                               QWidget* parent)
    : Screen(parent), m_services(std::move(services)), m_email(std::move(email)), m_outcome(std::move(pbx)),
      m_model(std::move(model))
{
    setObjectName(QStringLiteral("deletionCompleteScreen"));
    auto* body = new toolkit::ScrollColumn(420, this);
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();
    auto* symbol = new QLabel(content);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(toolkit::theme::icon(toolkit::theme::Icon::CheckCircle, toolkit::theme::color::success)
                          .pixmap(64, 64));
    m_heading = makeLabel(QStringLiteral("title"), content);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_message = makeLabel(QStringLiteral("secondary"), content);
    m_message->setObjectName(QStringLiteral("message"));
    m_ok = toolkit::makeButton(toolkit::ButtonKind::Filled, QString(), content);
    m_ok->setObjectName(QStringLiteral("ok"));
    column->addSpacing(24);
    column->addWidget(symbol);
    column->addWidget(m_heading);
    column->addWidget(m_message);
    column->addSpacing(8);
    column->addWidget(m_ok);
    column->addStretch(1);
    setBody(body);
    connect(m_ok, &QPushButton::clicked, this, &DeletionCompleteScreen::returnToStart);
    // The labels and the button were made without text and get it here. If no localizations can be
    // reached yet, this does nothing and the texts wait for a later call.
    retranslate();
}

// Sets every text again from the stored address, so it can be called any number of times.
void DeletionCompleteScreen::retranslate()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    appBar()->setTitle(l10n->productName());
    m_heading->setText(l10n->deletionCompleteHeading());
    m_message->setText(l10n->deletionCompleteMessage(m_email));
    m_ok->setText(l10n->okButton());
}

// Acts only while this screen is shown and on top of the navigator. The new screen gets copies of
// the members and has the navigator, not this screen, as its parent, because replaceAll() takes
// this one off the stack.
void DeletionCompleteScreen::returnToStart()
{
    // A second press lands on the new screen's guard, not here.
    if (!isShown() || navigator()->top() != this)
        return;
    // Same PBX, a new address: the e-mail entry becomes the only screen.
    navigator()->replaceAll(new HomeScreen(m_services, m_outcome, m_model, navigator()));
}

} // namespace quorvane
