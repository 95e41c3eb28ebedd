#pragma once

#include "app/services/failure_kind.h"

#include <QLocale>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace quorvane {

// One accessor per user-visible text; texts with values take them as arguments.
// A set holds no state and never changes.
class AppLocalizations
{
public:
    virtual ~AppLocalizations();

    // "el" or "en".
    virtual QString localeName() const = 0;

    // The set installed for the widget's window, or nullptr when there is none (a programming error).
    static const AppLocalizations* of(const QWidget* context);

    // Common
    virtual QString unexpectedError(const QString& error) const = 0;
    // Stands for the error in unexpectedError() when a failure carries no text of its own.
    virtual QString unknownError() const = 0;
    // On a failure: puts the report for support on the clipboard, then confirms it.
    virtual QString copyDetailsButton() const = 0;
    virtual QString detailsCopied() const = 0;

    // Device selection
    virtual QString selectModelHeading() const = 0;
    virtual QString languageTooltip() const = 0;
    virtual QString languageSystem() const = 0;
    QString languageGreek() const { return QStringLiteral("Ελληνικά"); }
    QString languageEnglish() const { return QStringLiteral("English"); }
    // The title bar of the registration screens, the same in every language.
    QString productName() const { return QStringLiteral("Quorvane"); }

    // Landing
    virtual QString landingIntro() const = 0;
    virtual QString landingQuestion() const = 0;
    virtual QString searchPbxButton() const = 0;
    virtual QString connectWithoutSearchButton() const = 0;

    // PBX search
    virtual QString pbxSearchTitle() const = 0;
    virtual QString prepareDeviceInstruction() const = 0;
    virtual QString devicePreparationButton() const = 0;
    virtual QString ftpPortLabel() const = 0;
    virtual QString startSearchButton() const = 0;
    virtual QString skipButton() const = 0;
    virtual QString scanPreparing() const = 0;
    virtual QString scanSweeping(int done, int total) const = 0;
    virtual QString scanAnalyzing() const = 0;
    virtual QString scanQuerying(int done, int total) const = 0;
    virtual QString noLocalNetwork() const = 0;
    virtual QString noPbxFound() const = 0;
    virtual QString scanAgainButton() const = 0;
    // Which /24 the search looks at, and the way out when the system blocks the LAN.
    virtual QString searchNetworkLabel() const = 0;
    // A network as people know it: its kind (the system's name for it, "Wi-Fi", "Ethernet") and its range.
    virtual QString networkName(const QString& kind, const QString& range) const = 0;
    virtual QString wifiKind() const = 0;
    virtual QString ethernetKind() const = 0;
    virtual QString searchedNetwork(const QString& network) const = 0;
    // The system's Local Network setting keeps the app off the LAN: what it means, then numbered steps.
    virtual QString localNetworkBlockedSearch() const = 0;
    virtual QString localNetworkBlockedFtp() const = 0;
    virtual QString localNetworkStepsSearch() const = 0;
    virtual QString localNetworkStepsFtp() const = 0;
    virtual QString localNetworkOtherCause() const = 0;
    // Every device of the network failed at once, and it is not that setting.
    virtual QString networkLeftSearch(const QString& network) const = 0;
    virtual QString networkUnreachableSearch(const QString& network) const = 0;
    virtual QString searchAgainButton() const = 0;
    virtual QString selectPbxHeading() const = 0;
    virtual QString sectionYeastarPbx() const = 0;
    virtual QString noKnownPbx() const = 0;
    virtual QString sectionOtherYeastar() const = 0;
    virtual QString sectionOtherFtp() const = 0;
    virtual QString ftpDisabledWarning() const = 0;
    virtual QString deviceAdminPage() const = 0;
    virtual QString useSelectedButton() const = 0;
    virtual QString couldNotOpenBrowser() const = 0;

    // FTP connection test
    virtual QString ftpTestTitle() const = 0;
    virtual QString ftpTestIntro(const QString& host) const = 0;
    virtual QString ftpUsernameLabel() const = 0;
    virtual QString ftpPasswordLabel() const = 0;
    virtual QString passwordNotStoredNote() const = 0;
    virtual QString testConnectionButton() const = 0;
    virtual QString connectionSuccessful() const = 0;
    virtual QString searchingRecordings() const = 0;
    virtual QString noRecordingsFound() const = 0;
    virtual QString recordingsFound(int dayCount, const QString& path) const = 0;
    virtual QString useTheseDetailsButton() const = 0;
    virtual QString connectionFailed(const QString& message) const = 0;
    virtual QString skipThisStepButton() const = 0;
    virtual QString requiredField() const = 0;

    // E-mail entry
    virtual QString homeHeadline() const = 0;
    virtual QString detectedOperatingSystem() const = 0;
    virtual QString pbxFoundAt(const QString& host) const = 0;
    virtual QString emailLabel() const = 0;
    virtual QString quorvaneUsername(const QString& username) const = 0;
    virtual QString continueButton() const = 0;
    virtual QString enterValidEmail() const = 0;

    // E-mail verification
    virtual QString confirmEmailHeading() const = 0;
    virtual QString codeSentTo(const QString& email) const = 0;
    virtual QString sendingCode() const = 0;
    virtual QString verificationCodeLabel() const = 0;
    virtual QString enterSixDigitCode() const = 0;
    virtual QString verifyButton() const = 0;
    virtual QString resendCodeButton() const = 0;
    virtual QString newCodeSent() const = 0;

    // Existing registration
    virtual QString existingHeading() const = 0;
    virtual QString existingExplanation(const QString& email) const = 0;
    virtual QString showExistingQrButton() const = 0;
    virtual QString deleteRegistrationButton() const = 0;
    virtual QString deleteDialogTitle() const = 0;
    virtual QString deleteDialogMessage() const = 0;
    virtual QString cancelButton() const = 0;
    virtual QString deleteButton() const = 0;
    virtual QString deletionCompleteHeading() const = 0;
    virtual QString deletionCompleteMessage(const QString& email) const = 0;
    virtual QString okButton() const = 0;

    // Progress
    virtual QString installDownloading() const = 0;
    virtual QString installInstallingAdmin() const = 0;
    virtual QString installInstalling() const = 0;
    virtual QString installWaitingForService() const = 0;
    virtual QString installConnecting(const QString& server) const = 0;
    virtual QString installAdvertisingRoutes(const QString& route) const = 0;
    virtual QString installDone() const = 0;
    virtual QString installError(const QString& message) const = 0;
    virtual QString preparing() const = 0;
    // Under the downloading row: "12.4 MB of 48 MB · 2.1 MB/s · about 20 s left"; the figures are
    // written by the caller, the parts left out when not known.
    virtual QString downloadProgress(const QString& received, const QString& total, const QString& rate,
                                     std::optional<qint64> secondsLeft) const = 0;
    virtual QString retryButton() const = 0;
    virtual QString connectPrompt() const = 0;
    virtual QString installPrompt() const = 0;
    // The client already there, and the approvals only the person can give (on a Mac)
    virtual QString installClientFound() const = 0;
    virtual QString installAwaitingApproval() const = 0;
    virtual QString approvalTitle() const = 0;
    virtual QString approvalIntro() const = 0;
    // The steps in the settings of this macOS version (12, 13 and 14, or 15 and later).
    virtual QString approvalSteps(int macOSMajor) const = 0;
    virtual QString openSystemSettingsButton(int macOSMajor) const = 0;
    virtual QString approvalAwaitedExtension(int macOSMajor) const = 0;
    virtual QString approvalAwaitedVpnConfiguration() const = 0;
    virtual QString openSettingsFailed() const = 0;
    virtual QString clientConflictAppStore() const = 0;
    virtual QString clientConflictDaemon() const = 0;

    // Connection QR code
    virtual QString connectedAs(const QString& routerHostname) const = 0;
    virtual QString scanWithMobileApp() const = 0;
    virtual QString expiresOn(const QString& date) const = 0;

    // What keeps the bridge up: its lines (the end of the set-up, the check of a later start), the
    // keep-awake action, its offer before an install and its password prompts.
    virtual QString bridgeTitle() const = 0;
    virtual QString bridgeChecking() const = 0;
    virtual QString bridgeStateDone() const = 0;
    virtual QString bridgeStateNeedsAttention() const = 0;
    virtual QString bridgeStateUnknown() const = 0;
    virtual QString bridgeRouteChecking(const QString& route) const = 0;
    virtual QString bridgeRouteLive(const QString& route) const = 0;
    virtual QString bridgeRouteNotYet(const QString& route) const = 0;
    virtual QString bridgeRouteNotYetCheckAgain(const QString& route) const = 0;
    virtual QString bridgeRouteUnknown(const QString& route) const = 0;
    virtual QString bridgePbxAnswers(const QString& host, int port) const = 0;
    virtual QString bridgePbxSilent(const QString& host, int port) const = 0;
    virtual QString bridgeSleepNever() const = 0;
    virtual QString bridgeSleepAfter(int minutes) const = 0;
    virtual QString bridgeSleepUnknown() const = 0;
    virtual QString bridgePowerDesktop() const = 0;
    virtual QString bridgePowerLaptopOnAdapter() const = 0;
    virtual QString bridgePowerLaptopOnBattery() const = 0;
    virtual QString bridgePowerUnknown() const = 0;
    virtual QString bridgeLoginFileVault() const = 0;
    virtual QString bridgeLoginStay() const = 0;
    virtual QString bridgeLoginUnknown() const = 0;
    virtual QString bridgeKeyNoExpiry() const = 0;
    virtual QString bridgeKeyExpires(const QString& date) const = 0;
    virtual QString bridgeKeyExpired(const QString& date) const = 0;
    virtual QString bridgeKeyUnknown() const = 0;
    virtual QString bridgeHomeRange(const QString& range) const = 0;
    virtual QString bridgeClose() const = 0;
    virtual QString keepAwakeButton() const = 0;
    virtual QString checkAgainButton() const = 0;
    virtual QString keepAwakeFailed(const QString& message) const = 0;
    virtual QString keepAwakeOffer() const = 0;
    virtual QString keepAwakePrompt(bool autorestart) const = 0;
    virtual QString alsoKeepAwakePrompt(bool autorestart) const = 0;

    // What to do next. A failure's own line (the red row's, the FTP test's) is the system's words;
    // under it, one or two sentences of this table say what happened and what to do now.
    virtual QString failureAdvice(FailureKind kind) const = 0;
    // The marks of the progress rows, as screen readers name them.
    virtual QString stepDone() const = 0;
    virtual QString stepRunning() const = 0;
    virtual QString stepFailed() const = 0;
    // The approval guidance: while the run waits by itself, and after that wait ran out.
    virtual QString approvalGoesOn() const = 0;
    virtual QString approvalThenRetry() const = 0;
    // The VPN configuration that macOS did not allow ("Failed to save preferences"), in its own pane.
    virtual QString vpnConfigurationIntro() const = 0;
    virtual QString vpnConfigurationSteps(int macOSMajor) const = 0;
    // The QR code's name for screen readers: what it is for.
    virtual QString qrCodeName() const = 0;

    // A later start: the bridge set up before, found on the first screen and checked on its own screen
    virtual QString existingBridgeLine(const QString& network) const = 0;
    virtual QString existingClientNotRunningLine() const = 0;
    virtual QString checkConnectionButton() const = 0;
    virtual QString bridgeCheckTitle() const = 0;
    virtual QString bridgeAppNotRunning() const = 0;
    virtual QString startTailscaleButton() const = 0;
    virtual QString bridgeStarting() const = 0;
    virtual QString bridgeStartFailed(const QString& error) const = 0;
    virtual QString bridgeRunning() const = 0;
    virtual QString bridgeLoggedOut() const = 0;
    virtual QString bridgeTurnedOff() const = 0;
    virtual QString bridgeNotConnected(const QString& state) const = 0;
    virtual QString bridgeOnOfficeNetwork(const QString& office) const = 0;
    virtual QString bridgeMoved(const QString& current, const QString& office) const = 0;
    virtual QString bridgeNoNetwork(const QString& office) const = 0;
    virtual QString bridgeNoOffice() const = 0;
    virtual QString bridgeClientGone() const = 0;
    virtual QString bridgeNetworkUnknown() const = 0;
};

// Implemented by the widget that installs a set for everything below it (the root, or a test host).
class LocalizationsScope
{
public:
    virtual ~LocalizationsScope();
    virtual const AppLocalizations* localizations() const = 0;
};

// The locale's language code with deprecated codes mapped to their preferred values.
QString canonicalLanguageCode(const QLocale& locale);

// A new set for the locale's language; throws std::invalid_argument for any other language.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);

// The loader the root lists first among its localization sets.
class AppLocalizationsDelegate
{
public:
    bool isSupported(const QLocale& locale) const;
    std::unique_ptr<AppLocalizations> load(const QLocale& locale) const { return lookupAppLocalizations(locale); }
    bool shouldReload(const AppLocalizationsDelegate&) const { return false; }
};

// Supported languages, in order of preference when nothing better matches.
inline const QStringList supportedLanguages{QStringLiteral("el"), QStringLiteral("en")};

// The language to use: the explicit choice, else the first of the system's preferred languages
// that is supported, else the first supported language.
QString resolveLanguage(const std::optional<QString>& choice, const QStringList& preferredLanguages);

} // namespace quorvane
