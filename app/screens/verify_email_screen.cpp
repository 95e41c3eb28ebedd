/*
 * Builds and drives the screen where a person confirms an e-mail address by typing a six-digit
 * code. Call progress and messages live in m_state; setState edits it and then calls render, which
 * rewrites the widgets from it. The first show event leads to requestCode, which swaps the sending
 * row for the form, and submit then sends the code with the scanned values and replaces this
 * screen according to the answer. The network coroutines can outlive the screen, so after their
 * waits they check a QPointer and isShown before touching members.
 */
#include "app/screens/verify_email_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/existing_account_screen.h"
#include "app/screens/progress_screen.h"
#include "app/screens/support_details.h"
#include "app/services/api_service.h"
#include "toolkit/accessibility.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <exception>

namespace quorvane {

namespace {

// The exception has to be rethrown because its type can only be examined in a catch clause.
// failure must not be null, since rethrowing a null exception_ptr is undefined; submit calls this
// only after its handler has filled it.
bool isCodeRejected(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        return e.type() == ApiErrorType::invalidCode;
    } catch (...) {
        return false;
    }
}

} // namespace

using toolkit::makeLabel;

bool isValidVerificationCode(const QString& text)
{
    // \A and \z bind the match to the whole string, so "123456" passes while "12345", "1234567"
    // and "12 456" fail. Being static, the pattern is built once.
    static const QRegularExpression sixDigits(QStringLiteral("\\A[0-9]{6}\\z"));
    return sixDigits.match(text.trimmed()).hasMatch();
}

// m_api is built from m_services.backend, the member, because the services parameter has already
// been moved from. This relies on m_services being declared before m_api, since members are
// initialised in declaration order.
VerifyEmailScreen::VerifyEmailScreen(AppServices services, QString email, PbxScanOutcome pbx, QString model,
                                     QWidget* parent)
    : Screen(parent), m_services(std::move(services)), m_email(std::move(email)), m_outcome(std::move(pbx)),
      m_model(std::move(model)), m_api(new ApiService(m_services.backend, this))
{
    setObjectName(QStringLiteral("verifyEmailScreen"));
    auto* body = new toolkit::ScrollColumn(420, this);
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();

    m_heading = makeLabel(QStringLiteral("title"), content);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_sentTo = makeLabel(QStringLiteral("secondary"), content);
    m_sentTo->setObjectName(QStringLiteral("sentTo"));

    // This row and m_ready are alternatives: render shows one and hides the other according to
    // m_state.sending.
    m_sendingRow = new QWidget(content);
    auto* sendingLayout = new QVBoxLayout(m_sendingRow);
    sendingLayout->setContentsMargins(0, 8, 0, 0);
    m_sendingSpinner = new toolkit::ProgressIndicator(28, m_sendingRow);
    sendingLayout->addWidget(m_sendingSpinner, 0, Qt::AlignHCenter);
    m_sendingText = makeLabel(QString(), m_sendingRow);
    m_sendingText->setObjectName(QStringLiteral("sendingText"));
    sendingLayout->addWidget(m_sendingText);

    m_ready = new QWidget(content);
    auto* ready = new QVBoxLayout(m_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(12);
    m_codeLabel = makeLabel(QStringLiteral("small"), m_ready, Qt::AlignLeft);
    m_code = new QLineEdit(m_ready);
    m_code->setObjectName(QStringLiteral("code"));
    // The length limit and the digits hint below only help with typing. The hint steers on-screen
    // keyboards and rejects nothing, so submit still has to check the text.
    m_code->setMaxLength(6);
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont digits = m_code->font();
    digits.setPixelSize(28);
    digits.setLetterSpacing(QFont::AbsoluteSpacing, 10);
    m_code->setFont(digits);
    m_code->setMinimumHeight(56);
    m_codeLabel->setBuddy(m_code);
    m_codeError = toolkit::makeFieldError(m_ready, QStringLiteral("codeError"));
    m_error = makeLabel(QString(), m_ready);
    m_error->setObjectName(QStringLiteral("errorText"));
    m_error->setProperty("tone", QStringLiteral("error"));
    toolkit::setAlert(m_error, true);
    m_copyDetails = makeCopyDetailsButton(m_ready);
    m_info = makeLabel(QStringLiteral("secondary"), m_ready);
    m_info->setObjectName(QStringLiteral("infoText"));
    m_verify = toolkit::makeButton(toolkit::ButtonKind::Filled, QString(), m_ready);
    m_verify->setObjectName(QStringLiteral("verify"));
    // The layout sits on the button itself, which puts the spinner where the caption is drawn;
    // render blanks the caption while the spinner shows.
    auto* spinnerLayout = new QHBoxLayout(m_verify);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_verifySpinner = new toolkit::ProgressIndicator(18, m_verify, toolkit::theme::color::onPrimary);
    m_verifySpinner->setObjectName(QStringLiteral("verifyProgress"));
    spinnerLayout->addWidget(m_verifySpinner, 0, Qt::AlignCenter);
    m_resend = toolkit::makeButton(toolkit::ButtonKind::Text, QString(), m_ready);
    m_resend->setObjectName(QStringLiteral("resendCode"));

    auto* field = new QVBoxLayout;
    field->setSpacing(4);
    field->addWidget(m_codeLabel);
    field->addWidget(m_code);
    field->addWidget(m_codeError);
    ready->addLayout(field);
    ready->addWidget(m_error);
    ready->addWidget(m_copyDetails);
    ready->addWidget(m_info);
    ready->addWidget(m_verify);
    ready->addWidget(m_resend);

    column->addWidget(m_heading);
    column->addWidget(m_sentTo);
    column->addWidget(m_sendingRow);
    column->addWidget(m_ready);
    column->addStretch(1);
    setBody(body);

    // The returned tasks are dropped on purpose: a QCoro::Task starts at the call and runs on
    // without its handle. Failures of the calls are caught inside the coroutines, as nobody awaits
    // them here.
    connect(m_code, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(m_verify, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_resend, &QPushButton::clicked, this, [this] { resendCode(); });
    // The details are read at the moment of the click, so the button copies the latest report and
    // not the one present at construction.
    connect(m_copyDetails, &QPushButton::clicked, this, [this] { copyDetails(this, m_state.details); });
    // The code is asked for as the screen is first drawn: it opens as sending, rather than laying
    // the form out for its first frame only to hide it again.
    m_state.sending = true;
    render();
}

// m_api is a child object and would be deleted by the QObject base only after this class's members
// are gone. Closing it here ends the calls while those members still exist.
VerifyEmailScreen::~VerifyEmailScreen()
{
    // Calls still in flight end with a network failure that nobody shows.
    m_api->dispose();
}

void VerifyEmailScreen::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
    // Once per screen, as it is first drawn; coming back to it asks for nothing. A screen that was
    // left meanwhile asks for nothing either.
    if (!m_state.codeRequested && isShown()) {
        // The flag is set before the callback is queued, so a second show event that arrives
        // before the first frame cannot queue another request.
        m_state.codeRequested = true;
        afterFirstFrame([this] {
            if (isShown())
                requestCode();
        });
    }
}

void VerifyEmailScreen::retranslate()
{
    render();
}

// The change is applied and rendered before this returns, so callers may capture locals by
// reference, and several fields set in one change cause a single render.
void VerifyEmailScreen::setState(const std::function<void(State&)>& change)
{
    change(m_state);
    render();
}

void VerifyEmailScreen::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Without localizations nothing is updated, visibility included, so render has to run again
    // once they are available.
    if (!l10n)
        return;
    appBar()->setTitle(l10n->productName());
    m_heading->setText(l10n->confirmEmailHeading());
    m_sentTo->setText(l10n->codeSentTo(m_email));
    m_sendingText->setText(l10n->sendingCode());
    m_sendingSpinner->setAccessibleName(l10n->sendingCode());
    m_sendingRow->setVisible(m_state.sending);
    m_ready->setVisible(!m_state.sending);

    m_codeLabel->setText(l10n->verificationCodeLabel());
    m_code->setAccessibleName(l10n->verificationCodeLabel());
    toolkit::setFieldError(m_code, m_codeError, m_codeInvalid ? l10n->enterSixDigitCode() : QString());

    m_error->setText(m_state.errorText.value_or(QString()));
    m_error->setVisible(m_state.errorText.has_value());
    // Both conditions count. After a rejected code there is an error but the details are empty,
    // and once a new call clears the error an earlier report may still be stored; the button is
    // hidden in both cases.
    m_copyDetails->setVisible(m_state.errorText.has_value() && !m_state.details.isEmpty());
    retranslateCopyDetails(m_copyDetails, *l10n);
    m_info->setText(m_state.infoText.value_or(QString()));
    m_info->setVisible(m_state.infoText.has_value());

    m_verify->setEnabled(!m_state.verifying);
    m_verify->setText(m_state.verifying ? QString() : l10n->verifyButton());
    // The visible caption is empty while verifying, so the accessible name carries the button's
    // meaning throughout.
    m_verify->setAccessibleName(l10n->verifyButton());
    m_verifySpinner->setAccessibleName(l10n->verifyButton());
    m_verifySpinner->setVisible(m_state.verifying);
    m_resend->setText(l10n->resendCodeButton());
    m_resend->setEnabled(!m_state.verifying);
    settleFocus();
}

// If 123456 was sent and the field has since been changed to 654321, both are handed over as
// secrets to hide from the report. requestCode sends no code and leaves sentCode at its default.
QStringList VerifyEmailScreen::failureDetails(const QString& call, const QString& shown,
                                              const std::exception_ptr& failure, const QString& sentCode) const
{
    // The code that was sent, and what the field holds now: it stays editable while a call runs.
    return recordBackendFailure(m_services, call, shown, failure,
                                SupportSecrets{sentCode, m_code->text(), m_code->text().trimmed()});
}

// A failed call does not throw to the awaiting coroutine; it ends up in errorText. That is cleared
// at the start, so resendCode can read it afterwards as this request's result.
QCoro::Task<> VerifyEmailScreen::requestCode()
{
    QPointer<VerifyEmailScreen> self(this);
    setState([](State& s) {
        s.sending = true;
        s.errorText.reset();
    });
    std::exception_ptr failure;
    try {
        co_await m_api->requestCode(m_email);
    } catch (...) {
        failure = std::current_exception();
    }
    // self is tested first because calling isShown on a destroyed screen would be undefined. A
    // screen that still exists but was left is not updated either.
    if (!self || !self->isShown())
        co_return;
    setState([&](State& s) {
        if (failure) {
            s.errorText = callFailureText(*AppLocalizations::of(this), failure);
            s.details = failureDetails(QStringLiteral("request code"), *s.errorText, failure);
        }
        s.sending = false;
    });
}

QCoro::Task<> VerifyEmailScreen::resendCode()
{
    // requestCode has no guard of its own, so overlapping requests are refused here.
    if (m_state.sending || m_state.verifying)
        co_return;
    QPointer<VerifyEmailScreen> self(this);
    co_await requestCode();
    // An error left by requestCode means no new code was sent, so the confirmation is withheld.
    if (!self || !self->isShown() || m_state.errorText)
        co_return;
    setState([&](State& s) { s.infoText = AppLocalizations::of(this)->newCodeSent(); });
}

QCoro::Task<> VerifyEmailScreen::submit()
{
    // Enter in the field while a verification runs starts no second one; nor does anything
    // before the code has been sent.
    if (m_state.verifying || m_state.sending || !isShown() || navigator()->top() != this)
        co_return;
    // The outcome is stored and rendered whether or not the text passes, so a valid code also
    // removes the message of an earlier attempt. render is called directly because this flag is
    // not part of State.
    m_codeInvalid = !isValidVerificationCode(m_code->text());
    render();
    if (m_codeInvalid) {
        m_code->setFocus(Qt::OtherFocusReason);
        co_return;
    }

    QPointer<VerifyEmailScreen> self(this);
    setState([](State& s) {
        s.verifying = true;
        s.errorText.reset();
        s.infoText.reset();
    });
    // Copied before the wait because the field stays editable. It is trimmed the same way as in
    // the check, so what is sent is what was accepted.
    const QString code = m_code->text().trimmed();
    std::optional<VerifyCodeResult> result;
    std::exception_ptr failure;
    try {
        result = co_await m_api->verifyCode(m_email, code, m_outcome.host(), m_outcome.user(),
                                            m_outcome.port(), m_outcome.autorecordsPath(), m_model);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isShown())
        co_return;
    setState([&](State& s) {
        if (failure) {
            // The text is set before the report is made, as the report includes what was shown. A
            // rejected code clears the details, or the report of an earlier failure would be
            // offered beside this message.
            s.errorText = callFailureText(*AppLocalizations::of(this), failure);
            // A wrong or expired code is the person's to mend: nothing for support, nothing logged.
            if (!isCodeRejected(failure))
                s.details = failureDetails(QStringLiteral("verify code"), *s.errorText, failure, code);
            else
                s.details.clear();
        }
        s.verifying = false;
    });
    // result stays empty when the call failed, and the person remains here with the message.
    // Otherwise the presence of provision picks the next screen; without it, a missing action
    // token is passed on as an empty string.
    if (!result)
        co_return;
    // The e-mail entry stays below either next screen.
    if (result->provision)
        navigator()->replace(
            this, new ProgressScreen(m_services, *result->provision, m_email, m_outcome, m_model, navigator()));
    else
        navigator()->replace(this,
                             new ExistingAccountScreen(m_services, m_email, result->actionToken.value_or(QString()),
                                                       m_outcome, m_model, navigator()));
}

} // namespace quorvane
