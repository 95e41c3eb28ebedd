/*
 * Shows whether a bridge set up earlier still works, beginning with what the start found and
 * replacing it with the answer of a fresh check. The buttons start coroutines that change m_state
 * and then call render(), which works out texts, visibility and enabled buttons from that state.
 * check() looks for the bridge, then the local networks, then the report, and skips the later
 * steps when the earlier ones leave nothing to ask. startTailscale() ends in another check() when
 * the start succeeds, and keepAwake() updates the report already shown. After an await, a run
 * tests that the screen still exists before it touches a member.
 */
#include "app/screens/bridge_check_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/approval_guide.h"
#include "app/screens/bridge_lines_view.h"
#include "app/screens/pbx_scan_screen.h"
#include "app/screens/progress_screen.h"
#include "app/services/failure_kind.h"
#include "app/services/install_errors.h"
#include "toolkit/accessibility.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

using toolkit::makeLabel;

namespace {

// A line of what only a later start finds: its mark (done or needs attention) and its sentence.
QWidget* makeLine(const QString& name, QWidget* parent)
{
    // Read and focused as the bridge's lines are: an item that says whether it is done, then its sentence.
    auto* line = new BridgeLineRow(parent);
    line->setObjectName(name);
    toolkit::setAccessibleRole(line, QAccessible::ListItem);
    auto* layout = new QHBoxLayout(line);
    // As the bridge's lines below: room for the focus frame.
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(8);
    auto* mark = new QLabel(line);
    mark->setObjectName(QStringLiteral("mark"));
    auto* text = makeLabel(QString(), line, Qt::AlignLeft | Qt::AlignVCenter);
    text->setObjectName(QStringLiteral("text"));
    layout->addWidget(mark, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    // Hidden until showLine() has something to say, so an empty mark and sentence take no room.
    line->hide();
    return line;
}

// Fills a line made by makeLine(), or hides it when there is no content. The mark and the text are
// found by the object names given there and used without a null test, so the names must stay the
// same in both functions.
void showLine(QWidget* line, const AppLocalizations& texts, std::optional<std::pair<bool, QString>> content)
{
    line->setVisible(content.has_value());
    if (!content)
        return;
    const auto& [done, sentence] = *content;
    const BridgeLineState state = done ? BridgeLineState::done : BridgeLineState::needsPerson;
    line->findChild<QLabel*>(QStringLiteral("mark"))->setPixmap(bridgeMark(state));
    line->findChild<toolkit::TextLabel*>(QStringLiteral("text"))->setText(sentence);
    line->setProperty("done", done);
    line->setAccessibleName(bridgeStateName(texts, state) + QStringLiteral(": ") + sentence);
}

// Pairs the sentence about the client with whether it counts as done; running is the one finding
// that does. No value means no line.
std::optional<std::pair<bool, QString>> clientLine(const AppLocalizations& texts, const LaterStartFindings& findings)
{
    switch (findings.client) {
    case ClientFinding::running:
        return std::pair{true, texts.bridgeRunning()};
    case ClientFinding::gone:
        return std::pair{false, texts.bridgeClientGone()};
    case ClientFinding::notRunning:
        return std::pair{false, texts.bridgeAppNotRunning()};
    case ClientFinding::loggedOut:
        return std::pair{false, texts.bridgeLoggedOut()};
    case ClientFinding::turnedOff:
        return std::pair{false, texts.bridgeTurnedOff()};
    case ClientFinding::notConnected:
        return std::pair{false, texts.bridgeNotConnected(findings.backendState)};
    case ClientFinding::noOffice:
        return std::pair{false, texts.bridgeNoOffice()};
    }
    return std::nullopt;
}

// An empty network finding gives no line at all, which differs from NetworkFinding::unknown: that
// one shows a sentence saying the network is not known.
std::optional<std::pair<bool, QString>> networkLine(const AppLocalizations& texts, const LaterStartFindings& findings)
{
    if (!findings.network)
        return std::nullopt;
    const QString office = subnetRange(findings.office);
    switch (*findings.network) {
    case NetworkFinding::onOffice:
        return std::pair{true, texts.bridgeOnOfficeNetwork(office)};
    case NetworkFinding::moved:
        // Reads findings.current without testing it, so a finding of moved must come with the
        // current network set.
        return std::pair{false, texts.bridgeMoved(networkText(texts, *findings.current), office)};
    case NetworkFinding::noNetwork:
        return std::pair{false, texts.bridgeNoNetwork(office)};
    case NetworkFinding::unknown:
        return std::pair{false, texts.bridgeNetworkUnknown()};
    }
    return std::nullopt;
}

} // namespace

BridgeCheckScreen::BridgeCheckScreen(AppServices services, ExistingBridge found, FoundFn onChecked, QWidget* parent)
    : Screen(parent), m_services(std::move(services)), m_onChecked(std::move(onChecked)),
      m_tailscale(new TailscaleService(m_services.installer, this)),
      m_bridgeCheck(new BridgeCheck(m_services.bridgeCheck, this))
{
    setObjectName(QStringLiteral("bridgeCheckScreen"));
    // Moved first: the findings below are worked out from m_state.bridge, because found no longer
    // holds the bridge after this line.
    m_state.bridge = std::move(found);
    // Until the screen's own check answers, what the start found; the networks are not known yet.
    m_state.findings = laterStartFindings(m_state.bridge, QList<LocalSubnet>());
    // The empty list above stands for networks nobody has asked about yet. Without this reset,
    // networkLine() could show a verdict drawn from it.
    m_state.findings.network.reset();

    auto* body = new toolkit::ScrollColumn(420, this);
    m_body = body;
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();
    m_title = makeLabel(QStringLiteral("title"), content);
    m_title->setObjectName(QStringLiteral("heading"));
    m_status = makeLabel(QStringLiteral("secondary"), content);
    m_status->setObjectName(QStringLiteral("checkStatus"));
    m_clientLine = makeLine(QStringLiteral("clientLine"), content);
    m_startTailscale = toolkit::makeButton(toolkit::ButtonKind::Filled, QString(), content);
    m_startTailscale->setObjectName(QStringLiteral("startTailscale"));
    m_startTailscale->hide();
    m_startStatus = makeLabel(QString(), content, Qt::AlignLeft | Qt::AlignVCenter);
    m_startStatus->setObjectName(QStringLiteral("startStatus"));
    m_startStatus->hide();
    m_guide = new ApprovalGuide(content);
    m_networkLine = makeLine(QStringLiteral("networkLine"), content);
    m_lines = new BridgeLinesView(content);
    m_lines->setObjectName(QStringLiteral("bridgeLines"));
    m_lines->hide();
    m_checkAgain = toolkit::makeButton(toolkit::ButtonKind::Tonal, QString(), content);
    m_checkAgain->setObjectName(QStringLiteral("checkAgain"));

    column->addWidget(m_title);
    column->addSpacing(8);
    column->addWidget(m_status);
    column->addWidget(m_clientLine);
    column->addWidget(m_startTailscale, 0, Qt::AlignHCenter);
    column->addWidget(m_startStatus);
    column->addWidget(m_guide);
    column->addWidget(m_networkLine);
    column->addWidget(m_lines);
    column->addSpacing(8);
    column->addWidget(m_checkAgain, 0, Qt::AlignHCenter);
    column->addStretch(1);
    setBody(body);

    // The returned task is dropped here and in the connections below; a QCoro coroutine runs on
    // without it. That is why each one holds a QPointer to the screen instead of relying on its
    // caller.
    connect(m_checkAgain, &QPushButton::clicked, this, [this] { check(); });
    connect(m_startTailscale, &QPushButton::clicked, this, [this] { startTailscale(); });
    connect(m_guide->openButton(), &QPushButton::clicked, this, [this] { openSettings(); });
    connect(m_lines, &BridgeLinesView::actionRequested, this, [this](BridgeAction action) {
        if (action == BridgeAction::keepAwake)
            keepAwake();
        else if (action == BridgeAction::checkRoute)
            check();
    });
    // Fills the texts from the start's finding, so the first frame already says something; the
    // check comes after that frame, since check() returns at once while the screen is not shown.
    retranslate();
    afterFirstFrame([this] { check(); });
}

// Prefers the button that moves the person forward: the guide's, then Start Tailscale, then Check
// again, which is never hidden. isVisibleTo(this) asks whether a button would show once the screen
// does, so the answer also holds before the screen itself is visible.
QWidget* BridgeCheckScreen::initialFocus() const
{
    if (m_guide->isVisibleTo(this))
        return m_guide->openButton();
    if (m_startTailscale->isVisibleTo(this))
        return m_startTailscale;
    return m_checkAgain;
}

void BridgeCheckScreen::retranslate()
{
    if (AppLocalizations::of(this))
        render();
}

// Can be called at any time, as it reads m_state and changes none of it. A change of state
// therefore shows only after a call to render().
void BridgeCheckScreen::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    m_title->setText(l10n->bridgeCheckTitle());
    m_status->setText(l10n->bridgeChecking());
    // Also shown before the first check has begun, when checking and checked are both false, so
    // that the start's finding is not taken for a fresh answer.
    m_status->setVisible(m_state.checking || !m_state.checked);

    showLine(m_clientLine, *l10n, clientLine(*l10n, m_state.findings));
    const bool notRunning = m_state.findings.client == ClientFinding::notRunning;
    m_startTailscale->setText(l10n->startTailscaleButton());
    // The start's finding alone shows the line but not the button: with notRunning and checked
    // still false, the button waits until a check has confirmed it.
    m_startTailscale->setVisible(notRunning && m_state.checked && !m_state.checking);
    m_startTailscale->setEnabled(!m_state.starting);

    std::optional<QString> startStatus;
    const InstallEvent* last = m_state.startEvents.isEmpty() ? nullptr : &m_state.startEvents.last();
    // While the last event is awaitingApproval there is no status text, as the guide below then
    // carries the steps. Before the first event there is none either.
    if (m_state.starting && last && last->stage != InstallStage::awaitingApproval)
        startStatus = l10n->bridgeStarting();
    // Taken from the last event, not from a flag of its own, so a failure stays on the screen
    // until startEvents is cleared: by the next start, or by a check that finds something other
    // than notRunning.
    const bool failed = last && last->stage == InstallStage::error;
    // The person's words of the failure: no "Exception:", no temporary path.
    if (failed)
        startStatus = l10n->bridgeStartFailed(personText(last->message.value_or(l10n->unknownError())));
    m_startStatus->setText(startStatus.value_or(QString()));
    m_startStatus->setVisible(startStatus.has_value() && notRunning);
    toolkit::setAlert(m_startStatus, failed);
    // The steps while the start waits for the person; after a failure, Start Tailscale again shows them.
    m_guide->render(*l10n, notRunning && !failed ? shownGuidance(m_state.startEvents) : nullptr, false,
                    m_state.openSettingsFailed);

    showLine(m_networkLine, *l10n, networkLine(*l10n, m_state.findings));
    // The report is replaced only when a check has finished, so the former lines stay visible
    // while a new one runs.
    m_lines->setVisible(m_state.report.has_value());
    if (m_state.report)
        m_lines->setLines(m_state.report->lines);
    m_lines->setActionRunning(BridgeAction::keepAwake, m_state.keepingAwake);
    m_lines->setActionFailure(BridgeAction::keepAwake, m_state.keepAwakeFailure);

    m_checkAgain->setText(l10n->checkAgainButton());
    m_checkAgain->setEnabled(!m_state.checking && !m_state.starting && !m_state.keepingAwake);
    // Comes last, because the changes above may have hidden or disabled the widget that had the
    // focus.
    settleFocus();
}

// Collects its answers in locals and writes them to m_state together after the last await. A
// render in between, such as one for a new language, thus shows the former answer whole and never
// a mix of two.
QCoro::Task<> BridgeCheckScreen::check()
{
    // "Check again" pressed twice, or while Tailscale starts, asks once.
    if (m_state.checking || m_state.starting || m_state.keepingAwake || !isShown())
        co_return;
    QPointer<BridgeCheckScreen> self(this);
    m_state.checking = true;
    render();

    // Stays as constructed when no finder is supplied, and the findings are then those of an empty
    // bridge.
    ExistingBridge bridge;
    if (m_services.findExistingBridge) {
        auto finding = m_services.findExistingBridge(m_services.installer);
        bridge = co_await finding;
    }
    if (!self || !self->isShown())
        co_return;
    // No value means the networks were not asked for, or that asking threw; an empty list means
    // the question was answered and no network was found. laterStartFindings() is given the
    // optional itself, so it can tell the two apart.
    std::optional<QList<LocalSubnet>> subnets;
    if (bridge.office()) {
        try {
            auto detecting = m_services.detectLocalSubnets();
            subnets = co_await detecting;
        } catch (...) {
            // Shown as a network that could not be checked.
        }
        if (!self || !self->isShown())
            co_return;
    }
    const LaterStartFindings findings = laterStartFindings(bridge, subnets);
    std::optional<BridgeReport> report;
    // The bridge's own lines are asked for only when the client connects the office. Otherwise
    // report stays empty, which makes render() hide the whole list.
    if (findings.connectsOffice()) {
        auto checking = m_bridgeCheck->check(
            BridgeTarget{.program = bridge.program, .route = findings.office, .pbxHost = {}, .pbxPort = {}});
        report = co_await checking;
        if (!self || !self->isShown())
            co_return;
    }
    // The local bridge is not to be read after this move, which is why the findings and the target
    // were made from it earlier and m_onChecked gets m_state.bridge.
    m_state.bridge = std::move(bridge);
    m_state.findings = findings;
    m_state.report = std::move(report);
    m_state.checking = false;
    m_state.checked = true;
    // A new answer about the start: what its run said is behind it.
    if (m_state.findings.client != ClientFinding::notRunning)
        m_state.startEvents.clear();
    render();
    // Told after the state and the screen are up to date, and as the last step, so nothing here
    // depends on what the callback does.
    if (m_onChecked)
        m_onChecked(m_state.bridge);
}

// Follows the events of the start one by one and renders after each, until done, an error or the
// end of the stream. The events are kept because the status text and the guidance are both drawn
// from them.
QCoro::Task<> BridgeCheckScreen::startTailscale()
{
    if (m_state.starting || m_state.checking || !isShown())
        co_return;
    QPointer<BridgeCheckScreen> self(this);
    m_state.starting = true;
    m_state.startEvents.clear();
    m_state.openSettingsFailed = false;
    render();
    // The predicate holds the QPointer, not the screen, so it can still be called after the screen
    // is destroyed and then answers false.
    auto stream = m_tailscale->startClient([self] { return self && self->isShown(); });
    auto it = co_await stream.begin();
    bool done = false;
    while (it != stream.end()) {
        if (!self || !self->isShown())
            co_return;
        const InstallEvent event = *it;
        addInstallEvent(m_state.startEvents, event);
        done = event.stage == InstallStage::done;
        const bool failed = event.stage == InstallStage::error;
        // Cleared before the render below, so the failure and the enabled button appear together.
        if (failed)
            m_state.starting = false;
        render();
        if (done || failed)
            break;
        co_await ++it;
    }
    if (!self || !self->isShown())
        co_return;
    // Must be false before check() is called, since check() returns at once while a start is
    // running.
    m_state.starting = false;
    if (done) {
        auto checking = check();
        co_await checking;
    } else {
        // Reached after an error, and also when the stream ends with neither done nor error; the
        // button then comes on again.
        render();
    }
}

QCoro::Task<> BridgeCheckScreen::openSettings()
{
    const ApprovalGuidance* guidance = shownGuidance(m_state.startEvents);
    if (!guidance)
        co_return;
    // Copied before the await: startEvents may change while the pane opens, and the guidance
    // pointer is not used after that.
    const QUrl pane = guidance->pane;
    QPointer<BridgeCheckScreen> self(this);
    auto opening = m_tailscale->openSettingsPane(pane);
    const bool opened = co_await opening;
    if (!self)
        co_return;
    // Only the screen's existence is tested above, not isShown(), so the result is recorded even
    // if the screen is not the one shown when the answer comes. A success clears an earlier
    // failure.
    m_state.openSettingsFailed = !opened;
    render();
}

QCoro::Task<> BridgeCheckScreen::keepAwake()
{
    // One password dialog at a time: the button is off while it runs.
    if (m_state.keepingAwake || m_state.checking || !m_state.report || !isShown())
        co_return;
    QPointer<BridgeCheckScreen> self(this);
    // The prompt's language is the one of the press, whatever the root does meanwhile.
    const std::shared_ptr<AppLocalizations> texts =
        lookupAppLocalizations(QLocale(AppLocalizations::of(this)->localeName()));
    m_state.keepingAwake = true;
    m_state.keepAwakeFailure.reset();
    render();
    // The lambda shares ownership of the texts, so they last as long as the check may still need
    // the prompt.
    auto pressing = m_bridgeCheck->keepAwakePressed(
        [texts](bool autorestart) { return texts->keepAwakePrompt(autorestart); }, texts->bridgeSleepUnknown());
    const BridgeCheck::KeepAwakeOutcome outcome = co_await pressing;
    if (!self || !self->isShown())
        co_return;
    // The outcome may carry a new sleep line, a failure, both or neither. Only a new line touches
    // the report, so the other lines stay as the last check left them.
    if (outcome.sleep && m_state.report)
        m_state.report->setLine(*outcome.sleep);
    m_state.keepingAwake = false;
    m_state.keepAwakeFailure = outcome.failure;
    render();
}

} // namespace quorvane
