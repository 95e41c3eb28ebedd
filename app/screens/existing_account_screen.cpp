/*
 * Lets someone whose address is already registered see the QR code again or delete the
 * registration. Both buttons start a coroutine that marks m_state busy, awaits a backend call and
 * then either replaces the whole stack with the next screen or returns to the buttons with an
 * error. Deleting first asks for confirmation. The widgets are drawn from m_state by render, so a
 * change of state has to be followed by a call to it. After each wait the coroutines check that
 * the screen still exists before they use it.
 */
#include "app/screens/existing_account_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/deletion_complete_screen.h"
#include "app/screens/qr_screen.h"
#include "app/screens/support_details.h"
#include "app/services/api_service.h"
#include "app/services/event_waiter.h"
#include "toolkit/accessibility.h"
#include "toolkit/app_bar.h"
#include "toolkit/confirm_dialog.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

using toolkit::makeLabel;

namespace {

// Opens the question over the screen's window and waits for it to close. Nothing unless the
// user chose one of its buttons; the question closes unanswered if the screen goes first.
QCoro::Task<std::optional<bool>> ask(QWidget* screen, toolkit::ConfirmDialog::Texts texts)
{
    // The texts are a by-value parameter, so they live in the coroutine's frame rather than with
    // the caller.
    auto* dialog = new toolkit::ConfirmDialog(screen, texts, true);
    QObject::connect(screen, &QObject::destroyed, dialog, [dialog] { dialog->deleteLater(); });
    EventWaiterPtr waiter = makeEventWaiter();
    bool closed = false;
    std::optional<bool> answer;
    // Connected ahead of the waiter's own watch: Qt runs slots in the order they were connected,
    // so the answer is stored before the waiter hears of the signal. The waiter is the context
    // object, which ends this connection with it, as the lambda writes to locals of this
    // coroutine.
    QObject::connect(dialog, &toolkit::ConfirmDialog::finished, waiter.get(), [&closed, &answer, dialog] {
        closed = true;
        answer = dialog->answer();
    });
    waiter->watch(dialog, &toolkit::ConfirmDialog::finished);
    dialog->open();
    // The flag decides, not the wake-up: if the wait returns while the question is still open, it
    // starts again. There is no time limit on the answer.
    while (!closed)
        co_await waiter->until(QDeadlineTimer(QDeadlineTimer::Forever));
    co_return answer;
}

} // namespace

// The backend is read from m_services, not from the parameter, which has been moved from by then.
// This relies on m_services being declared before m_api in the class.
ExistingAccountScreen::ExistingAccountScreen(AppServices services, QString email, QString actionToken,
                                             PbxScanOutcome pbx, QString model, QWidget* parent)
    : Screen(parent), m_services(std::move(services)), m_email(std::move(email)), m_actionToken(std::move(actionToken)),
      m_outcome(std::move(pbx)), m_model(std::move(model)), m_api(new ApiService(m_services.backend, this))
{
    setObjectName(QStringLiteral("existingAccountScreen"));
    auto* body = new toolkit::ScrollColumn(420, this);
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();

    auto* symbol = new QLabel(content);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(toolkit::theme::icon(toolkit::theme::Icon::Info, toolkit::theme::color::primary).pixmap(64, 64));
    m_heading = makeLabel(QStringLiteral("title"), content);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_explanation = makeLabel(QStringLiteral("secondary"), content);
    m_explanation->setObjectName(QStringLiteral("explanation"));

    m_busy = new toolkit::ProgressIndicator(32, content);
    m_busy->setObjectName(QStringLiteral("busy"));

    // Groups the error, the copy button and the two actions so that render can swap them as one
    // for the busy indicator.
    m_ready = new QWidget(content);
    auto* ready = new QVBoxLayout(m_ready);
    ready->setContentsMargins(0, 8, 0, 0);
    ready->setSpacing(12);
    m_error = makeLabel(QString(), m_ready);
    m_error->setObjectName(QStringLiteral("errorText"));
    m_error->setProperty("tone", QStringLiteral("error"));
    toolkit::setAlert(m_error, true);
    m_copyDetails = makeCopyDetailsButton(m_ready);
    m_showQr = toolkit::makeButton(toolkit::ButtonKind::Filled, QString(), m_ready);
    m_showQr->setObjectName(QStringLiteral("showExistingQr"));
    m_delete = toolkit::makeButton(toolkit::ButtonKind::Outlined, QString(), m_ready);
    m_delete->setObjectName(QStringLiteral("deleteRegistration"));
    m_delete->setProperty("tone", QStringLiteral("danger"));
    ready->addWidget(m_error);
    ready->addWidget(m_copyDetails);
    ready->addWidget(m_showQr);
    ready->addWidget(m_delete);

    column->addSpacing(24);
    column->addWidget(symbol);
    column->addWidget(m_heading);
    column->addWidget(m_explanation);
    column->addWidget(m_busy, 0, Qt::AlignHCenter);
    column->addWidget(m_ready);
    column->addStretch(1);
    setBody(body);

    connect(m_showQr, &QPushButton::clicked, this, [this] { showExistingQr(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { confirmAndDelete(); });
    // Reads the details at the moment of the click, so it copies the report of the latest failure.
    connect(m_copyDetails, &QPushButton::clicked, this, [this] { copyDetails(this, m_state.details); });
    render();
}

ExistingAccountScreen::~ExistingAccountScreen()
{
    // A call still running ends with a network failure that nobody shows.
    m_api->dispose();
}

void ExistingAccountScreen::retranslate()
{
    render();
}

// Draws the whole screen from m_state and m_email, so it can be repeated at any time. Without
// localizations it leaves the widgets as they are, which can happen when the constructor calls it;
// retranslate draws them later.
void ExistingAccountScreen::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    appBar()->setTitle(l10n->productName());
    m_heading->setText(l10n->existingHeading());
    m_explanation->setText(l10n->existingExplanation(m_email));
    m_busy->setVisible(m_state.busy);
    // Named after what it waits for.
    m_busy->setAccessibleName(m_state.busyWith == BusyWith::Deleting ? l10n->deleteRegistrationButton()
                                                                     : l10n->showExistingQrButton());
    // The indicator and the buttons are never visible together, so no second call can be clicked
    // while one runs.
    m_ready->setVisible(!m_state.busy);
    m_error->setText(m_state.error.value_or(QString()));
    m_error->setVisible(m_state.error.has_value());
    m_copyDetails->setVisible(m_state.error.has_value());
    retranslateCopyDetails(m_copyDetails, *l10n);
    m_showQr->setText(l10n->showExistingQrButton());
    m_delete->setText(l10n->deleteRegistrationButton());
    // Comes last, when it is settled which widgets are visible and can hold the focus.
    settleFocus();
}

// The old details stay in m_state, but the button that copies them is hidden together with the
// error.
void ExistingAccountScreen::beginCall(BusyWith what)
{
    m_state.busy = true;
    m_state.busyWith = what;
    m_state.error.reset();
    render();
}

// Expects a screen that is still shown, since the localizations are used without a null check;
// both callers test this first. busyWith still names the call that failed and selects the label
// for the report.
void ExistingAccountScreen::showFailure(const std::exception_ptr& failure)
{
    m_state.error = callFailureText(*AppLocalizations::of(this), failure);
    // Needs m_state.error to be set already, as the sentence shown to the user goes into the
    // report. The action token is handed over as a secret to be hidden there.
    m_state.details =
        recordBackendFailure(m_services,
                             m_state.busyWith == BusyWith::Deleting ? QStringLiteral("delete registration")
                                                                    : QStringLiteral("show existing QR code"),
                             *m_state.error, failure, SupportSecrets{m_actionToken});
    m_state.busy = false;
    // The focus goes back to the button that was pressed.
    render();
}

QCoro::Task<> ExistingAccountScreen::showExistingQr()
{
    // Ignores the press during a call, during the open question, or when another screen is on top.
    // isShown is tested before navigator() is used.
    if (m_state.busy || m_state.asking || !isShown() || navigator()->top() != this)
        co_return;
    QPointer<ExistingAccountScreen> self(this);
    beginCall(BusyWith::ShowingQr);
    // Runs before the request, so the preparation does not have to wait for the answer.
    prepareQrScreen(AppLocalizations::of(this)->localeName());
    std::optional<ExistingQrResult> result;
    // The failure is kept rather than handled in the catch block, so that one check for a vanished
    // screen covers both success and failure.
    std::exception_ptr failure;
    try {
        result = co_await m_api->fetchExistingQr(m_email, m_actionToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isShown())
        co_return;
    // Past this branch the result is certain to hold a value, because the fetch returned without
    // throwing.
    if (failure) {
        showFailure(failure);
        co_return;
    }
    // Busy stays: the screen is leaving.
    navigator()->replaceAll(new QrScreen(
        QrScreenArgs{
            .tenant = result->tenant,
            .server = result->loginServer,
            .authkey = result->mobileAuthKey,
            .expiresAt = result->expiresAt,
            .routerHostname = std::nullopt,
            .pbxHost = m_outcome.host(),
            .pbxUser = m_outcome.user(),
            .pbxPort = m_outcome.port(),
            .pbxAutorecordsPath = m_outcome.autorecordsPath(),
            .pbxModel = m_model,
        },
        navigator()));
}

// Asks first and calls the backend after a clear yes. The screen can vanish during either wait, so
// it is checked after both.
QCoro::Task<> ExistingAccountScreen::confirmAndDelete()
{
    if (m_state.busy || m_state.asking || !isShown() || navigator()->top() != this)
        co_return;
    QPointer<ExistingAccountScreen> self(this);
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Set before the first wait, so a second press of either button is turned away while the
    // question is open.
    m_state.asking = true;
    toolkit::ConfirmDialog::Texts question{l10n->deleteDialogTitle(), l10n->deleteDialogMessage(),
                                           l10n->cancelButton(), l10n->deleteButton()};
    const std::optional<bool> answer = co_await ask(this, std::move(question));
    if (!self)
        co_return;
    // Cleared whatever the answer was; otherwise both buttons would stay dead after a cancelled
    // question.
    m_state.asking = false;
    // An unanswered question (no value) and a refusal (false) both stop here; only an explicit
    // true goes on.
    if (answer != true || !isShown())
        co_return;

    beginCall(BusyWith::Deleting);
    std::exception_ptr failure;
    try {
        co_await m_api->destroyRegistration(m_email, m_actionToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isShown())
        co_return;
    if (failure) {
        showFailure(failure);
        co_return;
    }
    // Busy is left set because this screen is being replaced. The address, PBX values and model go
    // along so that the next screen can start over with them.
    navigator()->replaceAll(new DeletionCompleteScreen(m_services, m_email, m_outcome, m_model, navigator()));
}

} // namespace quorvane
