#pragma once

#include "app/app_services.h"
#include "app/models/pbx_scan_outcome.h"
#include "toolkit/navigator.h"

#include <exception>
#include <optional>

class QPushButton;

namespace toolkit {
class TextLabel;
}

namespace quorvane {

class ApiService;

// The verified address already has a registration: show its QR code again, or delete it after
// a confirmation. Both calls carry the action token from the verification.
class ExistingAccountScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExistingAccountScreen)
public:
    enum class BusyWith { ShowingQr, Deleting };
    struct State {
        bool busy = false;
        BusyWith busyWith = BusyWith::ShowingQr;
        std::optional<QString> error;
        // The confirmation question is open; a second press opens no second one.
        bool asking = false;
        // The failure's report for support, its secrets hidden.
        QStringList details;
    };

    ExistingAccountScreen(AppServices services, QString email, QString actionToken, PbxScanOutcome pbx, QString model,
                          QWidget* parent = nullptr);
    ~ExistingAccountScreen() override;

    const State& state() const { return m_state; }
    const QString& actionToken() const { return m_actionToken; }
    QString email() const { return m_email; }

protected:
    void retranslate() override;

private:
    void render();
    QCoro::Task<> showExistingQr();
    QCoro::Task<> confirmAndDelete();
    // Busy with one call, the last failure cleared.
    void beginCall(BusyWith what);
    // Back to ready with the failure's sentence.
    void showFailure(const std::exception_ptr& failure);

    AppServices m_services;
    const QString m_email;
    const QString m_actionToken;
    const PbxScanOutcome m_outcome;
    const QString m_model;
    State m_state;
    ApiService* m_api = nullptr;

    toolkit::TextLabel* m_heading = nullptr;
    toolkit::TextLabel* m_explanation = nullptr;
    QWidget* m_busy = nullptr;
    QWidget* m_ready = nullptr;
    toolkit::TextLabel* m_error = nullptr;
    QPushButton* m_copyDetails = nullptr;
    QPushButton* m_showQr = nullptr;
    QPushButton* m_delete = nullptr;
};

} // namespace quorvane
