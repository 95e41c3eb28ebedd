#include "app/screens/approval_guide.h"

#include "app/l10n/app_localizations.h"
#include "toolkit/accessibility.h"
#include "toolkit/widgets.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

using toolkit::makeLabel;

ApprovalGuide::ApprovalGuide(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("approvalGuide"));
    auto* guide = new QVBoxLayout(this);
    guide->setContentsMargins(0, 8, 0, 0);
    guide->setSpacing(8);
    m_title = makeLabel(QStringLiteral("titleSmall"), this, Qt::AlignLeft | Qt::AlignVCenter);
    m_title->setObjectName(QStringLiteral("approvalTitle"));
    // Read out when it appears: the person has something to do.
    toolkit::setAlert(m_title, true);
    m_intro = makeLabel(QString(), this, Qt::AlignLeft | Qt::AlignVCenter);
    m_intro->setObjectName(QStringLiteral("approvalIntro"));
    m_steps = makeLabel(QString(), this, Qt::AlignLeft | Qt::AlignVCenter);
    m_steps->setObjectName(QStringLiteral("approvalSteps"));
    m_awaited = makeLabel(QString(), this, Qt::AlignLeft | Qt::AlignVCenter);
    m_awaited->setObjectName(QStringLiteral("approvalAwaited"));
    m_openSettings = toolkit::makeButton(toolkit::ButtonKind::Tonal, QString(), this);
    m_openSettings->setObjectName(QStringLiteral("openSystemSettings"));
    guide->addWidget(m_title);
    guide->addWidget(m_intro);
    guide->addWidget(m_steps);
    guide->addWidget(m_awaited);
    guide->addWidget(m_openSettings, 0, Qt::AlignHCenter);
    hide();
}

void ApprovalGuide::render(const AppLocalizations& texts, const ApprovalGuidance* guidance, bool waitRanOut,
                           bool openFailed)
{
    if (guidance) {
        // Once the extension is on, what is left is the VPN configuration, in a pane of its own.
        const bool configuration = guidance->awaited == AwaitedApproval::vpnConfiguration;
        const QString then = waitRanOut ? texts.approvalThenRetry() : texts.approvalGoesOn();
        m_title->setText(texts.approvalTitle());
        m_intro->setText((configuration ? texts.vpnConfigurationIntro() : texts.approvalIntro()) + u' ' + then);
        m_steps->setText(configuration ? texts.vpnConfigurationSteps(guidance->macOSMajor)
                                       : texts.approvalSteps(guidance->macOSMajor));
        // While it waits, which approval the system still waits for; after, the sentence under the
        // failure says what is left.
        QString awaited;
        if (!waitRanOut && guidance->awaited == AwaitedApproval::systemExtension)
            awaited = texts.approvalAwaitedExtension(guidance->macOSMajor);
        else if (!waitRanOut && configuration)
            awaited = texts.approvalAwaitedVpnConfiguration();
        if (openFailed)
            awaited = awaited.isEmpty() ? texts.openSettingsFailed() : awaited + u'\n' + texts.openSettingsFailed();
        m_awaited->setText(awaited);
        m_awaited->setVisible(!awaited.isEmpty());
        m_openSettings->setText(texts.openSystemSettingsButton(guidance->macOSMajor));
    }
    setVisible(guidance != nullptr);
}

} // namespace quorvane
