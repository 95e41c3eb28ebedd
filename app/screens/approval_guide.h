#pragma once

#include "app/services/tailscale_service.h"

#include <QWidget>

class QPushButton;

namespace toolkit {
class TextLabel;
}

namespace quorvane {

class AppLocalizations;

// The approvals only the person can give in System Settings while the VPN client waits for them:
// the steps of this macOS version, what the system still waits for, and the button that opens the
// pane. Shown by the set-up's progress and by a later start's "Start Tailscale".
class ApprovalGuide final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApprovalGuide)
public:
    explicit ApprovalGuide(QWidget* parent);

    // Hidden without guidance. waitRanOut: nothing goes on by itself any more (Retry does);
    // openFailed: "Open System Settings" did not work.
    void render(const AppLocalizations& texts, const ApprovalGuidance* guidance, bool waitRanOut, bool openFailed);
    QPushButton* openButton() const { return m_openSettings; }

private:
    toolkit::TextLabel* m_title = nullptr;
    toolkit::TextLabel* m_intro = nullptr;
    toolkit::TextLabel* m_steps = nullptr;
    toolkit::TextLabel* m_awaited = nullptr;
    QPushButton* m_openSettings = nullptr;
};

} // namespace quorvane
