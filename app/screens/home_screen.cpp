/*
 * Collects the e-mail address for the registration and passes it on with the PBX values and the
 * model. Typing calls render, which previews the user name; Enter and the button both call submit,
 * which validates, stores the verdict in m_error and either returns to the field or pushes the
 * verification screen. The verdict changes in submit alone, so typing neither raises nor clears an
 * error message.
 */
#include "app/screens/home_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/verify_email_screen.h"
#include "app/utils/slugify.h"
#include "toolkit/app_bar.h"
#include "toolkit/widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

using toolkit::makeLabel;

HomeScreen::HomeScreen(AppServices services, PbxScanOutcome pbx, QString model, QWidget* parent)
    : Screen(parent), m_services(std::move(services)), m_outcome(std::move(pbx)), m_model(std::move(model))
{
    setObjectName(QStringLiteral("homeScreen"));
    auto* body = new toolkit::ScrollColumn(420, this);
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();

    m_headline = makeLabel(QStringLiteral("title"), content);
    m_headline->setObjectName(QStringLiteral("headline"));
    m_os = makeLabel(QStringLiteral("secondary"), content);
    m_os->setObjectName(QStringLiteral("operatingSystem"));
    m_pbx = makeLabel(QString(), content);
    m_pbx->setObjectName(QStringLiteral("pbxFound"));
    m_pbx->setProperty("tone", QStringLiteral("success"));
    // Decided once here, as m_outcome is const. render fills in the host under the same condition.
    m_pbx->setVisible(m_outcome.selection.has_value());

    m_emailLabel = makeLabel(QStringLiteral("small"), content, Qt::AlignLeft);
    m_email = new QLineEdit(content);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setPlaceholderText(QStringLiteral("name@example.com"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // Ties the label to the field, so that a mnemonic in the label's text would move the focus
    // there.
    m_emailLabel->setBuddy(m_email);
    m_emailError = toolkit::makeFieldError(content, QStringLiteral("emailError"));
    m_username = makeLabel(QStringLiteral("secondary"), content, Qt::AlignLeft);
    m_username->setObjectName(QStringLiteral("username"));
    m_continue = toolkit::makeButton(toolkit::ButtonKind::Filled, QString(), content);
    m_continue->setObjectName(QStringLiteral("continue"));

    column->addWidget(m_headline);
    column->addWidget(m_os);
    column->addWidget(m_pbx);
    column->addSpacing(8);
    auto* field = new QVBoxLayout;
    field->setSpacing(4);
    field->addWidget(m_emailLabel);
    field->addWidget(m_email);
    field->addWidget(m_emailError);
    field->addWidget(m_username);
    column->addLayout(field);
    column->addWidget(m_continue);
    column->addStretch(1);
    setBody(body);

    // Connected to render and not to validateEmail, so a half-typed address is not reported as
    // wrong.
    connect(m_email, &QLineEdit::textChanged, this, &HomeScreen::render);
    connect(m_email, &QLineEdit::returnPressed, this, &HomeScreen::submit);
    connect(m_continue, &QPushButton::clicked, this, &HomeScreen::submit);
    render();
}

void HomeScreen::retranslate()
{
    render();
}

// Redraws from m_outcome, m_error and the field's text. It does not write to the field, so it
// cannot set off textChanged again.
void HomeScreen::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    appBar()->setTitle(l10n->productName());
    m_headline->setText(l10n->homeHeadline());
    m_os->setText(l10n->detectedOperatingSystem());
    if (m_outcome.selection)
        m_pbx->setText(l10n->pbxFoundAt(m_outcome.selection->host));
    m_emailLabel->setText(l10n->emailLabel());
    m_email->setAccessibleName(l10n->emailLabel());

    // EmailError::None gives an empty string, which is passed on as well so that an earlier
    // message is replaced.
    const QString error = m_error == EmailError::Required  ? l10n->requiredField()
                          : m_error == EmailError::Invalid ? l10n->enterValidEmail()
                                                           : QString();
    toolkit::setFieldError(m_email, m_emailError, error);

    const QString text = m_email->text();
    // The preview appears as soon as the text passes the same check that submit uses, and goes
    // away when it no longer does.
    const bool showUsername = !text.isEmpty() && isValidEmail(text);
    m_username->setVisible(showUsername);
    if (showUsername)
        m_username->setText(l10n->quorvaneUsername(slugify(text)));
    m_continue->setText(l10n->continueButton());
}

// Blank input counts as missing rather than malformed: "   " gives Required, while "abc" without a
// domain is left to isValidEmail to judge.
HomeScreen::EmailError HomeScreen::validateEmail() const
{
    const QString text = m_email->text();
    if (text.trimmed().isEmpty())
        return EmailError::Required;
    return isValidEmail(text) ? EmailError::None : EmailError::Invalid;
}

void HomeScreen::submit()
{
    // A second Enter that arrives after the verification screen was pushed belongs to nobody here.
    if (!isShown() || navigator()->top() != this)
        return;
    m_error = validateEmail();
    // Drawn before the focus moves, so the message is in place when the field is entered. On
    // success it removes the message of an earlier attempt.
    render();
    if (m_error != EmailError::None) {
        // Back to the field, where screen readers read the message with it.
        m_email->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The address is trimmed here, so surrounding spaces do not reach the verification screen.
    navigator()->push(new VerifyEmailScreen(m_services, m_email->text().trimmed(), m_outcome, m_model, navigator()));
}

} // namespace quorvane
