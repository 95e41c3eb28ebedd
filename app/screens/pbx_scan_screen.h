#pragma once

#include "app/app_services.h"
#include "app/models/pbx_scan_result.h"
#include "toolkit/navigator.h"

#include <QElapsedTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace toolkit {
class TextLabel;
}

namespace quorvane {

class AppLocalizations;

// A network as people know it: "Wi-Fi (192.168.1.x)"; the interface's own name only when the
// system has no better one.
QString networkText(const AppLocalizations& l10n, const LocalSubnet& subnet);

class AppLocalizations;

// Finds the PBX on the local /24, lists the findings in three sections and hands the chosen
// device to the FTP connection test. Pops a PbxScanOutcome (no selection on "Skip") with the network
// searched, or nothing
// when left by the back control.
class PbxScanScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PbxScanScreen)
public:
    struct State {
        bool configuring = true;
        bool scanning = false;
        bool analysing = false;
        int done = 0;
        int total = 0;
        // The system blocks connections to the LAN (macOS's local-network permission).
        bool blocked = false;
        // Every device failed at once for another reason: the network was left, or something else
        // refuses the traffic. Shown as it is, with Search again.
        std::optional<FastFailureCause> lanFailure;
        std::optional<QString> errorText;
        QList<PbxScanResult> results;
        std::optional<QString> selectedHost;
        // The computer's private /24s once detected; the one to search (the first by default).
        std::optional<QList<LocalSubnet>> subnets;
        std::optional<QString> chosenSubnet;
        // The network the last search looked at; its /24 is handed on with the outcome for the VPN's route.
        std::optional<LocalSubnet> searched;
        // The last failure's report for support, its secrets hidden.
        QStringList details;
    };

    explicit PbxScanScreen(AppServices services, QWidget* parent = nullptr);

    const State& state() const { return m_state; }
    static QUrl adminUrlFor(const PbxScanResult& result);
    QUrl prepInstructionsUrl() const;
    QWidget* initialFocus() const override;

protected:
    void retranslate() override;

private:
    enum class Row { Configuring, Scanning, Blocked, Error, Empty, Results };

    void setState(const std::function<void(State&)>& change);
    // The sweep's count: drawn at once, or with the next frame when one was drawn less than a frame ago.
    void setProgress(int done, int total);
    Row currentRow() const;
    void render();
    void renderResults();
    void renderNetworks(const AppLocalizations& l10n);
    void updateSelection();
    int ftpPortValue() const;
    // The failure's report for support, also written to the support log.
    QStringList failureDetails(QStringList errors, const std::optional<QString>& searched, int port) const;

    QCoro::Task<> detectNetworks();
    QCoro::Task<> runScan();
    QCoro::Task<> useSelected();
    QCoro::Task<> openInBrowser(QUrl url);
    // While the blocked guidance shows: one quiet connection now and then; the first allowed searches again.
    void startQuietRetry();
    QCoro::Task<> quietRetry();
    void skip();
    std::optional<QString> outcomeSubnet() const;

    AppServices m_services;
    State m_state;
    bool m_resultsDirty = true;
    // A batch of checks that times out together reports in one burst; one redraw a frame is enough.
    QElapsedTimer m_progressDrawn; // not valid: nothing drawn for progress since another change
    bool m_progressQueued = false;

    QWidget* m_configuring = nullptr;
    toolkit::TextLabel* m_instruction = nullptr;
    QPushButton* m_prepButton = nullptr;
    toolkit::TextLabel* m_networkLabel = nullptr;
    toolkit::TextLabel* m_networkValue = nullptr;
    QComboBox* m_networkChoice = nullptr;
    toolkit::TextLabel* m_portLabel = nullptr;
    QLineEdit* m_portField = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_skipConfiguring = nullptr;

    QWidget* m_scanning = nullptr;
    QProgressBar* m_progress = nullptr;
    toolkit::TextLabel* m_status = nullptr;

    QWidget* m_blocked = nullptr;
    toolkit::TextLabel* m_blockedLabel = nullptr;
    toolkit::TextLabel* m_blockedSteps = nullptr;
    toolkit::TextLabel* m_blockedOther = nullptr;
    toolkit::TextLabel* m_lanFailureLabel = nullptr;
    toolkit::TextLabel* m_searchedLabel = nullptr;
    toolkit::TextLabel* m_searchedEmpty = nullptr;
    QTimer* m_retryTimer = nullptr;
    QElapsedTimer m_retrySince;
    bool m_retryProbing = false;
    QPushButton* m_copyBlocked = nullptr;
    QPushButton* m_searchAgain = nullptr;
    QPushButton* m_skipBlocked = nullptr;

    QWidget* m_error = nullptr;
    toolkit::TextLabel* m_errorLabel = nullptr;
    QPushButton* m_copyError = nullptr;
    QPushButton* m_skipError = nullptr;

    QWidget* m_empty = nullptr;
    toolkit::TextLabel* m_emptyLabel = nullptr;
    QPushButton* m_scanAgain = nullptr;
    QPushButton* m_skipEmpty = nullptr;

    QWidget* m_results = nullptr;
    QPushButton* m_prepButtonResults = nullptr;
    toolkit::TextLabel* m_selectHeading = nullptr;
    QWidget* m_sections = nullptr;
    QVBoxLayout* m_sectionsLayout = nullptr;
    QButtonGroup* m_radioGroup = nullptr;
    QPushButton* m_useSelected = nullptr;
    QPushButton* m_skipResults = nullptr;
};

} // namespace quorvane
