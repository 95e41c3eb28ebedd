#pragma once

#include "app/app_services.h"
#include "app/services/bridge_check.h"
#include "app/services/existing_bridge.h"
#include "app/services/tailscale_service.h"
#include "toolkit/navigator.h"

#include <QList>

#include <functional>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace toolkit {
class ScrollColumn;
class TextLabel;
} // namespace toolkit

namespace quorvane {

class AppLocalizations;
class ApprovalGuide;
class BridgeLinesView;

// A later start's check of the bridge set up before: what only a later start can find (the app not
// running, logged out, the Mac on another network) and then the same lines as the end of the
// set-up. Nothing is scanned, nothing asks the backend and no password is asked for unless the
// person presses the action that needs it.
class BridgeCheckScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BridgeCheckScreen)
public:
    struct State {
        // A check is running; checked: one has answered (until then the start's finding shows).
        bool checking = false;
        bool checked = false;
        ExistingBridge bridge;
        LaterStartFindings findings;
        // The bridge's own lines, asked once the client connects the office from the office.
        std::optional<BridgeReport> report;
        // "Start Tailscale": its run's events (the guidance while macOS waits for an approval).
        bool starting = false;
        QList<InstallEvent> startEvents;
        bool openSettingsFailed = false;
        bool keepingAwake = false;
        std::optional<QString> keepAwakeFailure;
    };

    // found: what the start found, shown until the screen's own check has answered; onChecked is
    // told each new finding (the first screen's line then says what is true now).
    using FoundFn = std::function<void(const ExistingBridge&)>;
    BridgeCheckScreen(AppServices services, ExistingBridge found, FoundFn onChecked = {}, QWidget* parent = nullptr);

    const State& state() const { return m_state; }
    QWidget* initialFocus() const override;

protected:
    void retranslate() override;

private:
    void render();
    QCoro::Task<> check();
    QCoro::Task<> startTailscale();
    QCoro::Task<> openSettings();
    QCoro::Task<> keepAwake();

    AppServices m_services;
    FoundFn m_onChecked;
    State m_state;
    TailscaleService* m_tailscale = nullptr;
    BridgeCheck* m_bridgeCheck = nullptr;

    toolkit::ScrollColumn* m_body = nullptr;
    toolkit::TextLabel* m_title = nullptr;
    toolkit::TextLabel* m_status = nullptr;
    QWidget* m_clientLine = nullptr;
    QWidget* m_networkLine = nullptr;
    QPushButton* m_startTailscale = nullptr;
    toolkit::TextLabel* m_startStatus = nullptr;
    ApprovalGuide* m_guide = nullptr;
    BridgeLinesView* m_lines = nullptr;
    QPushButton* m_checkAgain = nullptr;
};

} // namespace quorvane
