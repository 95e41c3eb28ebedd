/*
 * Picks the interface language and hands out its texts. resolveLanguage() settles on a code,
 * lookupAppLocalizations() builds the matching set, and widgets find the installed set through
 * AppLocalizations::of().
 */
#include "app/l10n/app_localizations.h"

#include "app/l10n/app_localizations_el.h"
#include "app/l10n/app_localizations_en.h"

#include <QWidget>

#include <stdexcept>

namespace quorvane {

AppLocalizations::~AppLocalizations() = default;
LocalizationsScope::~LocalizationsScope() = default;

// Starts at the widget itself and climbs its parents, so the nearest scope wins and a null context
// gives nullptr. LocalizationsScope is not a QObject, hence dynamic_cast.
const AppLocalizations* AppLocalizations::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (const auto* scope = dynamic_cast<const LocalizationsScope*>(w))
            return scope->localizations();
    }
    return nullptr;
}

QString canonicalLanguageCode(const QLocale& locale)
{
    // QLocale already folds the registry's deprecated codes ("iw" → Hebrew, "in" → Indonesian).
    return QLocale::languageToCode(locale.language());
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale)
{
    const QString code = canonicalLanguageCode(locale);
    if (code == QLatin1String("el"))
        return std::make_unique<AppLocalizationsEl>();
    if (code == QLatin1String("en"))
        return std::make_unique<AppLocalizationsEn>();
    // Only reachable by a programming error: the loader is asked only for supported locales.
    throw std::invalid_argument("the text loader was asked for the unsupported locale \"" +
                                locale.name().toStdString() + "\"");
}

bool AppLocalizationsDelegate::isSupported(const QLocale& locale) const
{
    return supportedLanguages.contains(canonicalLanguageCode(locale));
}

QString resolveLanguage(const std::optional<QString>& choice, const QStringList& preferredLanguages)
{
    // An explicit choice is returned unchecked, so it must already be a supported code;
    // lookupAppLocalizations() throws for others.
    if (choice)
        return *choice;
    // Region and script are dropped before comparing: "de-DE", "en-US" skips German and gives
    // "en". An empty list gives "el".
    for (const QString& tag : preferredLanguages) {
        const QString code = canonicalLanguageCode(QLocale(tag));
        if (supportedLanguages.contains(code))
            return code;
    }
    return supportedLanguages.first();
}

} // namespace quorvane
