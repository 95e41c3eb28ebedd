#pragma once

#include "app/app_services.h"
#include "toolkit/navigator.h"

#include <functional>
#include <optional>

class QMenu;
class QToolButton;

namespace toolkit {
class TextLabel;
}

namespace quorvane {

// First screen of every run: pick the PBX family (and, here only, the language).
class DeviceSelectionScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceSelectionScreen)
public:
    using LocaleSetter = std::function<void(std::optional<QString>)>;
    DeviceSelectionScreen(AppServices services, std::optional<QString> currentLocale, LocaleSetter onLocaleChanged,
                          QWidget* parent = nullptr);

    void setCurrentLocale(std::optional<QString> locale) { m_currentLocale = std::move(locale); }
    QMenu* languageMenu() const { return m_menu; }

    static QString modelSLabel();
    static QString modelPLabel();

protected:
    void retranslate() override;

private:
    void openLanding(const QString& model);
    void prepareMenu();

    AppServices m_services;
    std::optional<QString> m_currentLocale;
    LocaleSetter m_onLocaleChanged;
    QToolButton* m_languageButton = nullptr;
    QMenu* m_menu = nullptr;
    toolkit::TextLabel* m_heading = nullptr;
};

// The product wordmark used as the app bar's title.
QWidget* makeLogo(QWidget* parent);

} // namespace quorvane
