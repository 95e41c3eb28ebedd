/*
 * Tests an FTP login on one host and port, looks for the recordings folder once the login works,
 * and pops a PbxSelection for the caller. What shows is drawn from one State: setState() changes
 * it and render() carries it over to the widgets. runTest() leads on to searchAutoRecords() after
 * a success; after a failure put down to the system's LAN permission, a timer drives quietRetry(),
 * which starts runTest() again once a probe gets through. The screen can be closed or deleted
 * while a coroutine waits, so each looks at its QPointer and isShown() after a wait before it goes
 * on. Both ways out, with the details or without, run through finish().
 */
#include "app/screens/pbx_ftp_test_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/support_details.h"
#include "app/utils/support_report.h"
#include "toolkit/accessibility.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <tuple>

namespace quorvane {

using toolkit::ButtonKind;
using toolkit::makeButton;
using toolkit::makeLabel;
using toolkit::theme::Icon;
namespace colors = toolkit::theme::color;

// Builds the widgets once and leaves their texts empty for render() to fill. The closing render()
// draws the default State, in which loginOk has no value, so the outcome block starts hidden.
PbxFtpTestScreen::PbxFtpTestScreen(AppServices services, QString host, int port, QWidget* parent)
    : Screen(parent), m_services(std::move(services)), m_host(std::move(host)), m_port(port)
{
    setObjectName(QStringLiteral("pbxFtpTestScreen"));
    auto* body = new toolkit::ScrollColumn(420, this);
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();

    m_intro = makeLabel(QString(), content);
    m_intro->setObjectName(QStringLiteral("intro"));

    m_userLabel = makeLabel(QStringLiteral("small"), content, Qt::AlignLeft);
    m_user = new QLineEdit(QStringLiteral("support"), content);
    m_user->setObjectName(QStringLiteral("ftpUser"));
    // The buddy ties the label to its field, for assistive technology and for a mnemonic in the
    // label's text.
    m_userLabel->setBuddy(m_user);
    m_userError = toolkit::makeFieldError(content, QStringLiteral("ftpUserError"));

    m_passwordLabel = makeLabel(QStringLiteral("small"), content, Qt::AlignLeft);
    m_password = new QLineEdit(content);
    m_password->setObjectName(QStringLiteral("ftpPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordLabel->setBuddy(m_password);
    m_passwordError = toolkit::makeFieldError(content, QStringLiteral("ftpPasswordError"));

    m_note = makeLabel(QStringLiteral("small"), content);
    m_note->setObjectName(QStringLiteral("passwordNote"));

    m_testButton = makeButton(ButtonKind::Filled, QString(), content);
    m_testButton->setObjectName(QStringLiteral("testConnection"));
    // A layout on the button itself centres the spinner inside it. render() empties the button's
    // text while a test runs, so spinner and text never lie over each other.
    auto* spinnerLayout = new QHBoxLayout(m_testButton);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_testSpinner = new toolkit::ProgressIndicator(18, m_testButton, colors::onPrimary);
    m_testSpinner->setObjectName(QStringLiteral("testProgress"));
    spinnerLayout->addWidget(m_testSpinner, 0, Qt::AlignCenter);
    m_testSpinner->hide();

    m_outcome = new QWidget(content);
    m_outcome->setObjectName(QStringLiteral("outcome"));
    auto* outcomeLayout = new QVBoxLayout(m_outcome);
    outcomeLayout->setContentsMargins(0, 0, 0, 0);
    outcomeLayout->setSpacing(12);
    auto* statusRow = new QHBoxLayout;
    m_outcomeIcon = new QLabel(m_outcome);
    m_outcomeText = makeLabel(QString(), m_outcome, Qt::AlignLeft | Qt::AlignVCenter);
    m_outcomeText->setObjectName(QStringLiteral("outcomeText"));
    // Not an alert to begin with; render() makes it one only for a failed login, so a success is
    // not announced as a problem.
    toolkit::setAlert(m_outcomeText, false);
    statusRow->addWidget(m_outcomeIcon, 0, Qt::AlignTop);
    statusRow->addWidget(m_outcomeText, 1);
    outcomeLayout->addLayout(statusRow);
    // Under the failure's own line: what it means and what to do now.
    m_advice = makeLabel(QString(), m_outcome, Qt::AlignLeft);
    m_advice->setObjectName(QStringLiteral("failureAdvice"));
    // Indented to the line above, past its 20-pixel symbol.
    statusRow->setSpacing(8);
    m_advice->setContentsMargins(28, 0, 0, 0);
    outcomeLayout->addWidget(m_advice);
    // The way to allow the LAN: numbered steps in the body's colour, and the other thing that blocks it.
    m_blockedSteps = makeLabel(QString(), m_outcome, Qt::AlignLeft);
    m_blockedSteps->setObjectName(QStringLiteral("blockedSteps"));
    outcomeLayout->addWidget(m_blockedSteps);
    m_blockedOther = makeLabel(QStringLiteral("secondary"), m_outcome, Qt::AlignLeft);
    m_blockedOther->setObjectName(QStringLiteral("blockedOtherCause"));
    outcomeLayout->addWidget(m_blockedOther);
    m_copyDetails = makeCopyDetailsButton(m_outcome);
    outcomeLayout->addWidget(m_copyDetails);
    // A widget of its own around spinner and text, so that one setVisible() in render() hides or
    // shows the pair.
    m_searchingRow = new QWidget(m_outcome);
    auto* searchingLayout = new QHBoxLayout(m_searchingRow);
    searchingLayout->setContentsMargins(0, 0, 0, 0);
    m_searchingSpinner = new toolkit::ProgressIndicator(16, m_searchingRow);
    searchingLayout->addWidget(m_searchingSpinner);
    m_searchingText = makeLabel(QString(), m_searchingRow, Qt::AlignLeft | Qt::AlignVCenter);
    m_searchingText->setObjectName(QStringLiteral("searchingText"));
    searchingLayout->addWidget(m_searchingText, 1);
    outcomeLayout->addWidget(m_searchingRow);
    m_foundText = makeLabel(QString(), m_outcome, Qt::AlignLeft);
    m_foundText->setObjectName(QStringLiteral("foundText"));
    outcomeLayout->addWidget(m_foundText);
    m_useDetails = makeButton(ButtonKind::Filled, QString(), m_outcome);
    m_useDetails->setObjectName(QStringLiteral("useDetails"));
    outcomeLayout->addWidget(m_useDetails);

    // A child of the content and not of the outcome block, so the way past this step is there
    // before, during and after a test.
    m_skip = makeButton(ButtonKind::Text, QString(), content);
    m_skip->setObjectName(QStringLiteral("skipStep"));

    column->addWidget(m_intro);
    // Label, field and its message sit close together, as one field.
    for (auto [label, field, error] :
         {std::tuple{m_userLabel, m_user, m_userError}, std::tuple{m_passwordLabel, m_password, m_passwordError}}) {
        auto* group = new QVBoxLayout;
        group->setSpacing(4);
        group->addWidget(label);
        group->addWidget(field);
        group->addWidget(error);
        column->addLayout(group);
    }
    column->addWidget(m_note);
    column->addWidget(m_testButton);
    column->addWidget(m_outcome);
    column->addWidget(m_skip);
    column->addStretch(1);
    setBody(body);

    // Enter in the user field goes on to the password instead of testing. setFocus is overloaded,
    // and qOverload<>() picks the slot without arguments.
    connect(m_user, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    // Enter in the password field runs a test even while one is running; each run reports its own outcome.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { runTest(); });
    connect(m_testButton, &QPushButton::clicked, this, [this] { runTest(); });
    connect(m_useDetails, &QPushButton::clicked, this, [this] { finish(true); });
    // Reads the details at the moment of the click, so the copy is that of the latest failed test
    // and not of the state at construction.
    connect(m_copyDetails, &QPushButton::clicked, this, [this] { copyDetails(this, m_state.details); });
    connect(m_skip, &QPushButton::clicked, this, [this] { finish(false); });
    m_retryTimer = new QTimer(this);
    // Only the interval is set here; runTest() starts the timer, and only after a blocked login.
    m_retryTimer->setInterval(m_services.blockedLanRetry.interval);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { quietRetry(); });
    render();
}

void PbxFtpTestScreen::retranslate()
{
    render();
}

// The one place where m_state is written, so a change cannot miss its redraw. The change runs
// before this returns, which is why callers may capture their locals by reference.
void PbxFtpTestScreen::setState(const std::function<void(State&)>& change)
{
    change(m_state);
    render();
}

// Derives the widgets from m_state, so it can run as often as needed. The two field errors are the
// exception: they live in their labels, not in State.
void PbxFtpTestScreen::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Without localizations nothing is drawn; m_state keeps its values for the next render().
    if (!l10n)
        return;
    appBar()->setTitle(l10n->ftpTestTitle());
    m_intro->setText(l10n->ftpTestIntro(m_host));
    m_userLabel->setText(l10n->ftpUsernameLabel());
    m_user->setAccessibleName(l10n->ftpUsernameLabel());
    m_passwordLabel->setText(l10n->ftpPasswordLabel());
    m_password->setAccessibleName(l10n->ftpPasswordLabel());
    // The label's own text records that the field is in error. Only a message already showing is
    // renewed, so a change of language translates it but a render never brings one up.
    if (!m_userError->text().isEmpty())
        m_userError->setText(l10n->requiredField());
    if (!m_passwordError->text().isEmpty())
        m_passwordError->setText(l10n->requiredField());
    m_note->setText(l10n->passwordNotStoredNote());

    // Disabled during a test, which keeps out a second click. The accessible name is set apart
    // from the text because the text is empty just then.
    m_testButton->setEnabled(!m_state.testing);
    m_testButton->setText(m_state.testing ? QString() : l10n->testConnectionButton());
    m_testButton->setAccessibleName(l10n->testConnectionButton());
    m_testSpinner->setAccessibleName(l10n->testConnectionButton());
    m_testSpinner->setVisible(m_state.testing);

    // A failure is an alert; it is read out as the outcome block shows.
    toolkit::setAlert(m_outcomeText, m_state.loginOk == false);
    m_outcome->setVisible(m_state.loginOk.has_value());
    // An empty optional compared with false gives false, as it does compared with true. Before a
    // result, then, none of the three branches below applies and the hidden outcome block keeps
    // its old content.
    const bool guidance = m_state.loginOk == false && m_state.localNetworkBlocked;
    m_blockedSteps->setVisible(guidance);
    m_blockedOther->setVisible(guidance);
    if (guidance) {
        // Guidance for the person to act on, not an error: the body's colour.
        m_outcomeIcon->setPixmap(toolkit::theme::icon(Icon::Info, colors::primary).pixmap(20, 20));
        m_outcomeText->setText(l10n->localNetworkBlockedFtp());
        m_outcomeText->setProperty("tone", QString());
        m_blockedSteps->setText(l10n->localNetworkStepsFtp());
        m_blockedOther->setText(l10n->localNetworkOtherCause());
    } else if (m_state.loginOk == false) {
        m_outcomeIcon->setPixmap(toolkit::theme::icon(Icon::Error, colors::error).pixmap(20, 20));
        m_outcomeText->setText(l10n->connectionFailed(m_state.failureMessage.value_or(QString())));
        m_outcomeText->setProperty("tone", QStringLiteral("error"));
    } else if (m_state.loginOk == true) {
        m_outcomeIcon->setPixmap(toolkit::theme::icon(Icon::CheckCircle, colors::success).pixmap(20, 20));
        m_outcomeText->setText(l10n->connectionSuccessful());
        m_outcomeText->setProperty("tone", QStringLiteral("success"));
    }
    // A style sheet rule that selects on a property is not evaluated again when the property
    // changes; taking the style off and putting it on applies the new tone.
    m_outcomeText->style()->unpolish(m_outcomeText);
    m_outcomeText->style()->polish(m_outcomeText);
    // Advice and guidance exclude each other: a blocked LAN shows the steps, another failure shows
    // the advice. The copy button below goes with both.
    const bool failed = m_state.loginOk == false && !guidance;
    if (failed)
        m_advice->setText(l10n->failureAdvice(m_state.failure));
    m_advice->setVisible(failed);
    m_copyDetails->setVisible(m_state.loginOk == false);
    retranslateCopyDetails(m_copyDetails, *l10n);

    const bool succeeded = m_state.loginOk == true;
    m_searchingRow->setVisible(succeeded && m_state.searching);
    m_searchingText->setText(l10n->searchingRecordings());
    m_searchingSpinner->setAccessibleName(l10n->searchingRecordings());
    // Tied to the login as well as to the search, so a path found earlier cannot stay on screen
    // once a new test has reset the State.
    m_foundText->setVisible(succeeded && m_state.searchDone);
    if (m_state.searchDone) {
        // The path alone decides between the two messages; dayCount is used only beside a path.
        m_foundText->setText(m_state.foundPath ? l10n->recordingsFound(m_state.dayCount, *m_state.foundPath)
                                               : l10n->noRecordingsFound());
        m_foundText->setProperty("tone", m_state.foundPath ? QStringLiteral("success") : QStringLiteral("warning"));
        m_foundText->style()->unpolish(m_foundText);
        m_foundText->style()->polish(m_foundText);
    }
    // Offered as soon as the login works, even while the folder search still runs. Taken that
    // early, the selection goes out without a recordings path.
    m_useDetails->setVisible(succeeded);
    m_useDetails->setText(l10n->useTheseDetailsButton());
    m_skip->setText(l10n->skipThisStepButton());
    settleFocus();
}

// Checks both fields before it returns, so two empty fields both get their message in one go, and
// the focus goes to the upper one. Text of spaces only counts as empty.
bool PbxFtpTestScreen::validate()
{
    const QString required = AppLocalizations::of(this)->requiredField();
    const bool userOk = !m_user->text().trimmed().isEmpty();
    const bool passwordOk = !m_password->text().trimmed().isEmpty();
    toolkit::setFieldError(m_user, m_userError, userOk ? QString() : required);
    toolkit::setFieldError(m_password, m_passwordError, passwordOk ? QString() : required);
    // To the field to mend, where screen readers also read its message.
    if (!userOk)
        m_user->setFocus(Qt::OtherFocusReason);
    else if (!passwordOk)
        m_password->setFocus(Qt::OtherFocusReason);
    return userOk && passwordOk;
}

// Runs one whole test: validate, reset the State, log in, find the cause of a fast failure, show
// the outcome, then search for recordings. Nothing changes in the State if validation fails.
QCoro::Task<> PbxFtpTestScreen::runTest()
{
    if (!validate())
        co_return;
    QPointer<PbxFtpTestScreen> self(this);
    // Ends the retries that belong to an earlier failure; a new blocked outcome starts them again
    // below.
    m_retryTimer->stop();
    setState([](State& s) {
        // A fresh State rather than single resets, so no outcome, path or report of the last run
        // survives into this one.
        s = State();
        s.testing = true;
    });

    // Read before the wait, so the report names the user that was tried even if the field is
    // edited meanwhile. The user name is trimmed, but the password goes out as typed, since a
    // space may belong to it.
    const QString user = m_user->text().trimmed();
    const QString password = m_password->text();
    const FtpLoginTestResult result = co_await m_services.testFtpLogin(m_host, m_port, user, password);
    // The pointer is tested first: after the wait the screen may be deleted, and isShown() needs a
    // living object.
    if (!self || !self->isShown())
        co_return;
    // A connection that failed at once is the Mac's Local Network setting only where it can be:
    // macOS 15 or later, with the computer still on the PBX's network. Otherwise it is shown as it is.
    bool blocked = false;
    if (!result.ok && result.localNetworkBlocked) {
        const FastFailureCause cause =
            co_await explainFastFailuresNow(m_services.detectLocalSubnets, m_services.operatingSystem, m_host);
        // Finding the cause was a second wait, so the screen has to be checked a second time.
        if (!self || !self->isShown())
            co_return;
        blocked = cause == FastFailureCause::localNetworkPermission;
    }
    QStringList details;
    if (!result.ok) {
        const AppLocalizations* l10n = AppLocalizations::of(this);
        SupportReport report;
        report.step = SupportStep::ftpTest;
        // The sentence the person sees comes first, the raw message second, so the report holds
        // both the reading on screen and what it rests on.
        report.errors = {blocked ? l10n->localNetworkBlockedFtp() : l10n->connectionFailed(result.message),
                         result.message};
        report.answers = {QStringLiteral("FTP server %1:%2, user %3").arg(m_host, QString::number(m_port), user)};
        // The password sent, and whatever the field holds by now.
        details = recordFailure(m_services.supportLogFolder, report,
                                SupportSecrets{password, password.trimmed(), m_password->text()});
    }
    // The whole outcome goes in with one change, so no render shows a finished test that still
    // lacks its message or its report.
    setState([&result, &details, blocked](State& s) {
        s.testing = false;
        s.loginOk = result.ok;
        s.failureMessage = result.ok ? std::nullopt : std::optional<QString>(result.message);
        s.failure = failureKind(result);
        s.localNetworkBlocked = blocked;
        s.details = details;
    });
    // The probe is an optional service; without it the guidance simply stays. The clock starts
    // with this failure, so each new blocked test gets the full time limit.
    if (blocked && m_services.blockedLanRetry.allowed) {
        m_retrySince.start();
        m_retryTimer->start();
    }
    if (result.ok) {
        // The way on, so that Enter no longer runs the test again from the password field.
        if (!window()->focusWidget() || window()->focusWidget() == m_password || window()->focusWidget() == m_user ||
            window()->focusWidget() == m_testButton)
            m_useDetails->setFocus(Qt::OtherFocusReason);
        co_await searchAutoRecords();
    }
}

// One tick of the retry timer. It probes without touching the State, so nothing flickers on screen
// while the answer is still no.
QCoro::Task<> PbxFtpTestScreen::quietRetry()
{
    // No more reason to retry: the guidance is gone, a test is running or the time is up.
    // elapsed() counts milliseconds, and the limit's count is compared with that.
    if (!m_state.localNetworkBlocked || m_state.testing ||
        m_retrySince.elapsed() > m_services.blockedLanRetry.limit.count()) {
        m_retryTimer->stop();
        co_return;
    }
    // A probe may take longer than the interval. A tick that comes meanwhile is dropped but leaves
    // the timer running, so there is one probe at a time.
    if (m_retryProbing)
        co_return;
    QPointer<PbxFtpTestScreen> self(this);
    m_retryProbing = true;
    bool allowed = false;
    try {
        allowed = co_await m_services.blockedLanRetry.allowed(m_host, m_port);
    } catch (...) {
        // A probe that throws counts as not allowed, and the next tick tries again.
        allowed = false;
    }
    if (!self)
        co_return;
    // Cleared before the checks below can return; left set, it would make each later tick give up.
    m_retryProbing = false;
    // Only while the guidance still shows: a test the person started meanwhile reports on its own.
    if (!self->isShown() || !allowed || !m_state.localNetworkBlocked || m_state.testing)
        co_return;
    // runTest() stops the timer only once validation has passed. Stopped here, a field emptied
    // meanwhile does not set off a validation with each further tick.
    m_retryTimer->stop();
    runTest();
}

// Follows a successful login only. The search row appears through the first setState(), before the
// wait begins.
QCoro::Task<> PbxFtpTestScreen::searchAutoRecords()
{
    QPointer<PbxFtpTestScreen> self(this);
    setState([](State& s) { s.searching = true; });
    const AutoRecordsProbeResult result =
        co_await m_services.probeAutoRecordsFolder(m_host, m_port, m_user->text().trimmed(), m_password->text());
    if (!self || !self->isShown())
        co_return;
    // Ending the search and marking it done in one change swaps the spinner row for the result in
    // a single render. foundModel is not shown; it waits for finish().
    setState([&result](State& s) {
        s.searching = false;
        s.searchDone = true;
        s.foundPath = result.path;
        s.dayCount = result.dayCount;
        s.foundModel = result.model;
    });
}

// Pops the host in both cases. Skipping leaves user, port, path and model unset, so the caller can
// tell a device merely chosen from a login that was tested. The password is not put into the
// selection.
void PbxFtpTestScreen::finish(bool useDetails)
{
    PbxSelection selection;
    selection.host = m_host;
    if (useDetails) {
        selection.user = m_user->text().trimmed();
        selection.port = m_port;
        selection.autorecordsPath = m_state.foundPath;
        selection.model = m_state.foundModel;
    }
    pop(selection);
}

} // namespace quorvane
