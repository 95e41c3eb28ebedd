#pragma once

#include "app/app_services.h"
#include "app/models/pbx_scan_outcome.h"
#include "toolkit/navigator.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;

namespace toolkit {
class ProgressIndicator;
}

namespace toolkit {
class TextLabel;
}

namespace quorvane {

class ApiService;

// Asks the backend for a code when it first opens, lets the user type it and sends it with the
// PBX values. The answer decides the next screen: provisioning for a new registration, or the
// existing registration.
class VerifyEmailScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VerifyEmailScreen)
public:
    struct State {
        bool codeRequested = false;
        bool sending = false;
        bool verifying = false;
        std::optional<QString> errorText;
        std::optional<QString> infoText;
        // The failure's report for support, its secrets hidden.
        QStringList details;
    };

    VerifyEmailScreen(AppServices services, QString email, PbxScanOutcome pbx, QString model,
                      QWidget* parent = nullptr);
    ~VerifyEmailScreen() override;

    const State& state() const { return m_state; }
    QString email() const { return m_email; }
    const PbxScanOutcome& outcome() const { return m_outcome; }
    std::optional<QString> host() const { return m_outcome.host(); }
    std::optional<QString> user() const { return m_outcome.user(); }
    std::optional<int> port() const { return m_outcome.port(); }
    std::optional<QString> autorecordsPath() const { return m_outcome.autorecordsPath(); }
    QString model() const { return m_model; }

protected:
    void retranslate() override;
    void showEvent(QShowEvent* event) override;

private:
    void setState(const std::function<void(State&)>& change);
    void render();
    QCoro::Task<> requestCode();
    QCoro::Task<> resendCode();
    QCoro::Task<> submit();
    QStringList failureDetails(const QString& call, const QString& shown, const std::exception_ptr& failure,
                               const QString& sentCode = QString()) const;

    AppServices m_services;
    const QString m_email;
    const PbxScanOutcome m_outcome;
    const QString m_model;
    State m_state;
    // The code rule's message from the last submission; shown until the next one.
    bool m_codeInvalid = false;
    ApiService* m_api = nullptr;

    toolkit::TextLabel* m_heading = nullptr;
    toolkit::TextLabel* m_sentTo = nullptr;
    QWidget* m_sendingRow = nullptr;
    toolkit::TextLabel* m_sendingText = nullptr;
    QWidget* m_ready = nullptr;
    toolkit::TextLabel* m_codeLabel = nullptr;
    QLineEdit* m_code = nullptr;
    toolkit::TextLabel* m_codeError = nullptr;
    toolkit::TextLabel* m_error = nullptr;
    QPushButton* m_copyDetails = nullptr;
    toolkit::TextLabel* m_info = nullptr;
    QPushButton* m_verify = nullptr;
    toolkit::ProgressIndicator* m_verifySpinner = nullptr;
    toolkit::ProgressIndicator* m_sendingSpinner = nullptr;
    QPushButton* m_resend = nullptr;
};

// Exactly six ASCII digits once trimmed.
bool isValidVerificationCode(const QString& text);

} // namespace quorvane
