#pragma once

#include "app/app_services.h"
#include "toolkit/navigator.h"

#include <functional>
#include <optional>

class QMenu;
class QPushButton;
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
    // What the start found of a bridge set up before; nothing until the client has answered.
    const std::optional<ExistingBridge>& existingBridge() const { return m_bridge; }

    static QString modelSLabel();
    static QString modelPLabel();

protected:
    void retranslate() override;

private:
    void openLanding(const QString& model);
    void prepareMenu();
    QCoro::Task<> lookForBridge();
    void openBridgeCheck();
    void renderBridgeLine();

    AppServices m_services;
    std::optional<QString> m_currentLocale;
    LocaleSetter m_onLocaleChanged;
    QToolButton* m_languageButton = nullptr;
    QMenu* m_menu = nullptr;
    toolkit::TextLabel* m_heading = nullptr;
    std::optional<ExistingBridge> m_bridge;
    // Under the cards, only when this Mac already is a bridge (or its client does not answer).
    QWidget* m_bridgeLine = nullptr;
    toolkit::TextLabel* m_bridgeText = nullptr;
    QPushButton* m_checkConnection = nullptr;
};

// The product wordmark used as the app bar's title.
QWidget* makeLogo(QWidget* parent);

} // namespace quorvane
