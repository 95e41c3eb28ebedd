#pragma once

#include "app/app_services.h"
#include "app/models/pbx_scan_outcome.h"
#include "toolkit/navigator.h"

#include <optional>

class QLineEdit;
class QPushButton;

namespace toolkit {
class TextLabel;
}

namespace quorvane {

// Where the registration begins: the e-mail address, checked only on submission, with the user
// name it will give shown while typing. Hands the address and the PBX values to the verification
// screen, which it stays below.
class HomeScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeScreen)
public:
    HomeScreen(AppServices services, PbxScanOutcome pbx, QString model, QWidget* parent = nullptr);

    const PbxScanOutcome& outcome() const { return m_outcome; }
    std::optional<QString> host() const { return m_outcome.host(); }
    std::optional<QString> user() const { return m_outcome.user(); }
    std::optional<int> port() const { return m_outcome.port(); }
    std::optional<QString> autorecordsPath() const { return m_outcome.autorecordsPath(); }
    QString model() const { return m_model; }

protected:
    void retranslate() override;

private:
    void render();
    enum class EmailError { None, Required, Invalid };
    EmailError validateEmail() const;
    void submit();

    AppServices m_services;
    const PbxScanOutcome m_outcome;
    const QString m_model;
    // The validator's verdict from the last submission, shown until the next one.
    EmailError m_error = EmailError::None;

    toolkit::TextLabel* m_headline = nullptr;
    toolkit::TextLabel* m_os = nullptr;
    toolkit::TextLabel* m_pbx = nullptr;
    toolkit::TextLabel* m_emailLabel = nullptr;
    QLineEdit* m_email = nullptr;
    toolkit::TextLabel* m_emailError = nullptr;
    toolkit::TextLabel* m_username = nullptr;
    QPushButton* m_continue = nullptr;
};

} // namespace quorvane
