#pragma once

#include "app/app_services.h"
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
    HomeScreen(AppServices services, std::optional<QString> host, std::optional<QString> user, std::optional<int> port,
               std::optional<QString> autorecordsPath, QString model, QWidget* parent = nullptr);

    std::optional<QString> host() const { return m_host; }
    std::optional<QString> user() const { return m_user; }
    std::optional<int> port() const { return m_port; }
    std::optional<QString> autorecordsPath() const { return m_autorecordsPath; }
    QString model() const { return m_model; }

protected:
    void retranslate() override;

private:
    void render();
    enum class EmailError { None, Required, Invalid };
    EmailError validateEmail() const;
    void submit();

    AppServices m_services;
    const std::optional<QString> m_host;
    const std::optional<QString> m_user;
    const std::optional<int> m_port;
    const std::optional<QString> m_autorecordsPath;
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
