#pragma once

#include "app/app_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QTranslator;

namespace toolkit {
class Navigator;
}

namespace quorvane {

class DeviceSelectionScreen;

// The root: owns the language choice for the run, installs the text sets, and holds the one
// navigation stack, whose first screen is the device selection screen.
class QuorvaneApp final : public QWidget, public LocalizationsScope
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuorvaneApp)
public:
    explicit QuorvaneApp(AppServices services, QWidget* parent = nullptr);
    ~QuorvaneApp() override;

    const AppLocalizations* localizations() const override { return m_localizations.get(); }
    toolkit::Navigator* navigator() const { return m_navigator; }
    std::optional<QString> localeChoice() const { return m_localeChoice; }

    // Stores the explicit language choice ("el", "en" or none = follow the system) and redraws
    // every screen on the stack in the resulting language.
    void setLocale(std::optional<QString> choice);

private:
    void rebuild();

    AppServices m_services;
    std::optional<QString> m_localeChoice;
    AppLocalizationsDelegate m_delegate;
    std::unique_ptr<AppLocalizations> m_localizations;
    std::unique_ptr<QTranslator> m_qtTranslator;
    toolkit::Navigator* m_navigator = nullptr;
    QPointer<DeviceSelectionScreen> m_firstScreen;
};

} // namespace quorvane
