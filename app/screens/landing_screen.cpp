/*
 * Offers two ways to the e-mail entry: search the network for the PBX first, or go on without a
 * search. Both end in proceedToHome, the second with an empty outcome. A search result may name a
 * more exact model than the one picked earlier, and homeArgsFor settles which one counts. TLS is
 * prepared after the first frame, so drawing does not wait for it.
 */
#include "app/screens/landing_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/models/pbx_scan_outcome.h"
#include "app/screens/device_selection_screen.h"
#include "app/screens/home_screen.h"
#include "app/screens/pbx_scan_screen.h"
#include "app/services/http_client.h"
#include "toolkit/app_bar.h"
#include "toolkit/widgets.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

LandingScreen::LandingScreen(AppServices services, QString model, QWidget* parent)
    : Screen(parent), m_services(std::move(services)), m_model(std::move(model))
{
    setObjectName(QStringLiteral("landingScreen"));
    appBar()->setTitleWidget(makeLogo(this));

    auto* body = new toolkit::ScrollColumn(420, this);
    auto* column = body->column();
    QWidget* content = body->content();
    m_intro = toolkit::makeLabel(QString(), content);
    m_intro->setObjectName(QStringLiteral("intro"));
    m_question = toolkit::makeLabel(QStringLiteral("title"), content);
    m_question->setObjectName(QStringLiteral("question"));
    m_search = toolkit::makeButton(toolkit::ButtonKind::Filled, QString(), content);
    m_search->setObjectName(QStringLiteral("searchPbx"));
    m_connect = toolkit::makeButton(toolkit::ButtonKind::Outlined, QString(), content);
    m_connect->setObjectName(QStringLiteral("connectWithoutSearch"));
    column->addWidget(m_intro);
    column->addSpacing(8);
    column->addWidget(m_question);
    column->addSpacing(8);
    column->addWidget(m_search);
    column->addWidget(m_connect);
    column->addStretch(1);
    setBody(body);

    // Every way to TLS (the search's https fingerprints, the first backend call) passes this screen;
    // the first one needs none, so its start and its memory stay free of the TLS library.
    afterFirstFrame([] { prepareTls(); });

    connect(m_search, &QPushButton::clicked, this, [this] { searchPbx(); });
    // The empty outcome has no selection, so the model picked earlier is kept and no host is
    // passed on.
    connect(m_connect, &QPushButton::clicked, this, [this] { proceedToHome(PbxScanOutcome{}); });
    retranslate();
}

void LandingScreen::retranslate()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    m_intro->setText(l10n->landingIntro());
    m_question->setText(l10n->landingQuestion());
    m_search->setText(l10n->searchPbxButton());
    m_connect->setText(l10n->connectWithoutSearchButton());
}

// Waits for the scan screen to deliver its result. No outcome means that nothing was delivered,
// and this screen simply stays; an outcome without a selection still goes on to the e-mail entry.
QCoro::Task<> LandingScreen::searchPbx()
{
    QPointer<LandingScreen> self(this);
    const std::optional<PbxScanOutcome> outcome =
        co_await navigator()->pushForResult<PbxScanOutcome>(new PbxScanScreen(m_services, navigator()));
    // The screen may be gone or no longer shown after the wait, so this is checked before m_model
    // or the navigator is used.
    if (!self || !self->isShown() || !outcome)
        co_return;
    proceedToHome(*outcome);
}

// Flattens a selection into separate values; without one, only the model is filled in.
HomeScreenArgs LandingScreen::homeArgsFor(const std::optional<PbxSelection>& selection, const QString& model)
{
    HomeScreenArgs args;
    args.model = model;
    if (selection) {
        args.host = selection->host;
        args.user = selection->user;
        args.port = selection->port;
        args.autorecordsPath = selection->autorecordsPath;
        // The model found by the scan wins over the picked one: with "S" picked, a selection that
        // says "P" gives "P", and one without a model keeps "S".
        args.model = selection->model.value_or(model);
    }
    return args;
}

void LandingScreen::proceedToHome(const PbxScanOutcome& outcome)
{
    if (!isShown())
        return;
    // Only the model is taken from homeArgsFor; host, user, port and path travel inside the
    // outcome itself.
    navigator()->push(new HomeScreen(m_services, outcome, homeArgsFor(outcome.selection, m_model).model, navigator()));
}

} // namespace quorvane
