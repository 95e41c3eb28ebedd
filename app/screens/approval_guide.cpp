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

void ApprovalGuide::render(const AppLocalizations& texts, const ApprovalGuidance* guidance, bool openFailed)
{
    if (guidance) {
        m_title->setText(texts.approvalTitle());
        m_intro->setText(texts.approvalIntro());
        m_steps->setText(texts.approvalSteps(guidance->macOSMajor));
        QString awaited;
        if (guidance->awaited == AwaitedApproval::systemExtension)
            awaited = texts.approvalAwaitedExtension();
        else if (guidance->awaited == AwaitedApproval::vpnConfiguration)
            awaited = texts.approvalAwaitedVpnConfiguration();
        if (openFailed)
            awaited = awaited.isEmpty() ? texts.openSettingsFailed() : awaited + u'\n' + texts.openSettingsFailed();
        m_awaited->setText(awaited);
        m_awaited->setVisible(!awaited.isEmpty());
        const QString open = texts.openSystemSettingsButton(guidance->macOSMajor);
        m_openSettings->setText(open);
        // Room for the focus frame, which the style draws inside the button's padding.
        m_openSettings->setMinimumWidth(m_openSettings->fontMetrics().horizontalAdvance(open) + 2 * 24 + 8);
    }
    setVisible(guidance != nullptr);
}

} // namespace quorvane
