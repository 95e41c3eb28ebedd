#pragma once

#include "app/app_services.h"
#include "app/models/pbx_selection.h"
#include "app/services/failure_kind.h"
#include "toolkit/navigator.h"

#include <QElapsedTimer>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QTimer;
class QPushButton;

namespace toolkit {
class ProgressIndicator;
}

namespace toolkit {
class TextLabel;
}

namespace quorvane {

// Tests the PBX's FTP login, looks for its recordings folder and pops the resulting PbxSelection.
// The password is used for the test only.
class PbxFtpTestScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PbxFtpTestScreen)
public:
    struct State {
        bool testing = false;
        std::optional<bool> loginOk;
        std::optional<QString> failureMessage;
        // What the failure was, for the sentence under it that says what to do now.
        FailureKind failure = FailureKind::unknown;
        // The login failed because the system blocks the LAN: the way to allow it is shown instead.
        bool localNetworkBlocked = false;
        bool searching = false;
        bool searchDone = false;
        std::optional<QString> foundPath;
        int dayCount = 0;
        std::optional<QString> foundModel;
        // The failed login's report for support, its secrets hidden.
        QStringList details;
    };

    PbxFtpTestScreen(AppServices services, QString host, int port, QWidget* parent = nullptr);

    const State& state() const { return m_state; }
    QString host() const { return m_host; }
    int port() const { return m_port; }

protected:
    void retranslate() override;

private:
    void setState(const std::function<void(State&)>& change);
    void render();
    bool validate();
    QCoro::Task<> runTest();
    QCoro::Task<> searchAutoRecords();
    // While the blocked guidance shows: one quiet connection now and then; the first allowed tests again.
    QCoro::Task<> quietRetry();
    void finish(bool useDetails);

    AppServices m_services;
    QString m_host;
    int m_port;
    State m_state;

    toolkit::TextLabel* m_intro = nullptr;
    toolkit::TextLabel* m_userLabel = nullptr;
    QLineEdit* m_user = nullptr;
    toolkit::TextLabel* m_userError = nullptr;
    toolkit::TextLabel* m_passwordLabel = nullptr;
    QLineEdit* m_password = nullptr;
    toolkit::TextLabel* m_passwordError = nullptr;
    toolkit::TextLabel* m_note = nullptr;
    QPushButton* m_testButton = nullptr;
    toolkit::ProgressIndicator* m_testSpinner = nullptr;
    toolkit::ProgressIndicator* m_searchingSpinner = nullptr;
    QWidget* m_outcome = nullptr;
    QLabel* m_outcomeIcon = nullptr;
    toolkit::TextLabel* m_outcomeText = nullptr;
    toolkit::TextLabel* m_advice = nullptr;
    toolkit::TextLabel* m_blockedSteps = nullptr;
    toolkit::TextLabel* m_blockedOther = nullptr;
    QTimer* m_retryTimer = nullptr;
    QElapsedTimer m_retrySince;
    bool m_retryProbing = false;
    QPushButton* m_copyDetails = nullptr;
    QWidget* m_searchingRow = nullptr;
    toolkit::TextLabel* m_searchingText = nullptr;
    toolkit::TextLabel* m_foundText = nullptr;
    QPushButton* m_useDetails = nullptr;
    QPushButton* m_skip = nullptr;
};

} // namespace quorvane
