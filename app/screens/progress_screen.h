#pragma once

#include "app/app_services.h"
#include "app/models/pbx_scan_outcome.h"
#include "app/models/provision_result.h"
#include "app/services/bridge_check.h"
#include "app/services/tailscale_service.h"
#include "toolkit/navigator.h"

#include <QList>

#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace toolkit {
class ScrollColumn;
class TextLabel;
}

namespace quorvane {

class AppLocalizations;
class ApiService;
class ApprovalGuide;

// The line shown for one installer event; a failure's description as the person reads it.
QString installEventMessage(const AppLocalizations& texts, const InstallEvent& event);
// The sentence under a failure that says what to do now (a client that cannot share the Mac has its
// own explanation).
QString failureAdviceFor(const AppLocalizations& texts, FailureKind kind, ClientKind conflict);
// How a row's mark shows its step.
enum class StepMark { done, running, failed };
// The approval guidance to show after these events, if any: while the run waits for the person, and
// when that wait ran out.
const ApprovalGuidance* shownGuidance(const QList<InstallEvent>& events);
// Adds the event to those shown; a new word from the system about the same wait for approval
// replaces the one before it.
void addInstallEvent(QList<InstallEvent>& events, const InstallEvent& event);

// Carries out a new registration: installs and connects the VPN client, shows each step as it
// happens, tells the backend to take the routes and then leaves for the QR code. A failed run
// stays with its rows and offers Retry.
class ProgressScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressScreen)
public:
    struct State {
        QList<InstallEvent> events;
        std::optional<QString> statusText;
        bool failed = false;
        bool started = false;
        bool running = false;
        // The failure's report for support, its secrets hidden.
        QStringList details;
        // "Open System Settings" did not work.
        bool openSettingsFailed = false;
        // How far the package's download has got, while it runs, and where it ended.
        std::optional<DownloadProgress> download;
        // What went wrong, for the sentence under the failure.
        FailureKind failure = FailureKind::unknown;
        // The offer, while the package downloads, to keep the Mac awake too: what root would also
        // run, once pmset said the Mac sleeps on its adapter; the person's choice (on unless turned
        // off); fixed once the install starts.
        std::optional<detail::KeepAwakeCommand> keepAwakeOffer;
        // pmset has answered (or not) for this run; the offer shows once the download starts.
        bool keepAwakeChecked = false;
        bool downloadStarted = false;
        bool keepAwakeChosen = true;
        bool keepAwakeFixed = false;
        // The step after the route sync, and what it found.
        bool checkingRoute = false;
        QString checkedRoute;
        std::optional<RouteFinding> route;
        // Counts the runs, so that a late answer of an earlier one changes nothing.
        int run = 0;
    };

    ProgressScreen(AppServices services, ProvisionResult provision, QString email, PbxScanOutcome pbx, QString model,
                   QWidget* parent = nullptr);
    ~ProgressScreen() override;

    const State& state() const { return m_state; }
    // The installer's report of how far the package's download has got.
    void showDownloadProgress(const DownloadProgress& progress);
    const ProvisionResult& provision() const { return m_provision; }
    const PbxScanOutcome& outcome() const { return m_outcome; }
    QString email() const { return m_email; }
    QWidget* initialFocus() const override;

Q_SIGNALS:
    // The run's question to pmset has its answer: the install may start with the offer decided.
    void keepAwakeChecked();

protected:
    void retranslate() override;
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void renderGuidance(const AppLocalizations& texts);
    QCoro::Task<> run();
    QCoro::Task<> offerKeepAwake(int run);
    void renderBridge(const AppLocalizations& texts);
    QCoro::Task<> openSettings();
    QStringList failureDetails(const AppLocalizations& texts, QStringList errors) const;

    AppServices m_services;
    const ProvisionResult m_provision;
    const QString m_email;
    const PbxScanOutcome m_outcome;
    const QString m_model;
    State m_state;
    TailscaleService* m_tailscale = nullptr;
    ApiService* m_api = nullptr;
    BridgeCheck* m_bridge = nullptr;

    toolkit::ScrollColumn* m_body = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_symbol = nullptr;
    std::optional<bool> m_symbolFailed; // what m_symbol shows
    toolkit::TextLabel* m_status = nullptr;
    QVBoxLayout* m_rows = nullptr;
    toolkit::TextLabel* m_downloadLine = nullptr;
    // Under the failure: what happened and what to do now.
    toolkit::TextLabel* m_advice = nullptr;
    QList<QWidget*> m_rowWidgets;
    // The approvals the person gives in System Settings, while the client waits for them.
    ApprovalGuide* m_guide = nullptr;
    QPushButton* m_openSettings = nullptr;
    // The offer to keep the Mac awake, and the row of the route's check.
    QWidget* m_keepAwakeRow = nullptr;
    QCheckBox* m_keepAwake = nullptr;
    toolkit::TextLabel* m_keepAwakeText = nullptr;
    QWidget* m_routeRow = nullptr;
    QLabel* m_routeMark = nullptr;
    toolkit::TextLabel* m_routeText = nullptr;
    QPushButton* m_copyDetails = nullptr;
    QPushButton* m_retry = nullptr;
};

} // namespace quorvane
