/*
 * Supplies the Greek wording of the user interface as one implementation of the AppLocalizations
 * interface. Code that holds an AppLocalizations reference gets Greek through virtual dispatch,
 * with no check of the language at the call site. The class has no data members and its methods
 * are const, so calls share no state and need no order. Whatever varies in a sentence comes in as
 * an argument, and the caller picks which message fits the situation. Each result is a QString by
 * value, so text already on screen does not follow a later change of language and has to be asked
 * for again.
 */
#pragma once

#include "app/l10n/app_localizations.h"

namespace quorvane {

// Every method is marked override, so renaming a message or changing its parameters in
// AppLocalizations stops this class from compiling until it is changed to match. FailureKind,
// std::optional and the Qt types reach this header through the one include above.
class AppLocalizationsEl final : public AppLocalizations
{
public:
    // "el" is the ISO 639-1 code for the Greek language; "gr" is the country code and would not
    // name the language. QStringLiteral builds the string data at compile time, so a call does not
    // allocate.
    QString localeName() const override { return QStringLiteral("el"); }
    QString unexpectedError(const QString& error) const override;
    QString unknownError() const override;
    QString copyDetailsButton() const override;
    QString detailsCopied() const override;
    QString selectModelHeading() const override;
    QString languageTooltip() const override;
    QString languageSystem() const override;
    QString landingIntro() const override;
    QString landingQuestion() const override;
    QString searchPbxButton() const override;
    QString connectWithoutSearchButton() const override;
    QString pbxSearchTitle() const override;
    QString prepareDeviceInstruction() const override;
    QString devicePreparationButton() const override;
    QString ftpPortLabel() const override;
    QString startSearchButton() const override;
    QString skipButton() const override;
    QString scanPreparing() const override;
    // Both counts are plain ints, so swapped arguments compile without a warning. The finished
    // part comes first: 40 of 254 is scanSweeping(40, 254). scanQuerying takes the same order.
    QString scanSweeping(int done, int total) const override;
    QString scanAnalyzing() const override;
    QString scanQuerying(int done, int total) const override;
    QString noLocalNetwork() const override;
    QString noPbxFound() const override;
    QString scanAgainButton() const override;
    QString searchNetworkLabel() const override;
    // Both parts are text that is ready to show. The words from wifiKind() and ethernetKind() have
    // the right type for kind, which keeps that word in the same language as the rest of the name.
    QString networkName(const QString& kind, const QString& range) const override;
    QString wifiKind() const override;
    QString ethernetKind() const override;
    QString searchedNetwork(const QString& network) const override;
    QString localNetworkBlockedSearch() const override;
    QString localNetworkBlockedFtp() const override;
    QString localNetworkStepsSearch() const override;
    QString localNetworkStepsFtp() const override;
    QString localNetworkOtherCause() const override;
    QString networkLeftSearch(const QString& network) const override;
    QString networkUnreachableSearch(const QString& network) const override;
    QString searchAgainButton() const override;
    QString selectPbxHeading() const override;
    QString sectionYeastarPbx() const override;
    QString noKnownPbx() const override;
    QString sectionOtherYeastar() const override;
    QString sectionOtherFtp() const override;
    QString ftpDisabledWarning() const override;
    QString deviceAdminPage() const override;
    QString useSelectedButton() const override;
    QString couldNotOpenBrowser() const override;
    QString ftpTestTitle() const override;
    QString ftpTestIntro(const QString& host) const override;
    QString ftpUsernameLabel() const override;
    QString ftpPasswordLabel() const override;
    QString passwordNotStoredNote() const override;
    QString testConnectionButton() const override;
    QString connectionSuccessful() const override;
    QString searchingRecordings() const override;
    QString noRecordingsFound() const override;
    // The count arrives as a number and not as text, so the wording can depend on it. Greek nouns
    // differ between singular and plural: 1 day needs another form than 2 days.
    QString recordingsFound(int dayCount, const QString& path) const override;
    QString useTheseDetailsButton() const override;
    QString connectionFailed(const QString& message) const override;
    QString skipThisStepButton() const override;
    QString requiredField() const override;
    QString homeHeadline() const override;
    QString detectedOperatingSystem() const override;
    QString pbxFoundAt(const QString& host) const override;
    QString emailLabel() const override;
    QString quorvaneUsername(const QString& username) const override;
    QString continueButton() const override;
    QString enterValidEmail() const override;
    QString confirmEmailHeading() const override;
    QString codeSentTo(const QString& email) const override;
    QString sendingCode() const override;
    QString verificationCodeLabel() const override;
    QString enterSixDigitCode() const override;
    QString verifyButton() const override;
    QString resendCodeButton() const override;
    QString newCodeSent() const override;
    QString existingHeading() const override;
    QString existingExplanation(const QString& email) const override;
    QString showExistingQrButton() const override;
    QString deleteRegistrationButton() const override;
    QString deleteDialogTitle() const override;
    QString deleteDialogMessage() const override;
    QString cancelButton() const override;
    QString deleteButton() const override;
    QString deletionCompleteHeading() const override;
    QString deletionCompleteMessage(const QString& email) const override;
    QString okButton() const override;
    QString installDownloading() const override;
    QString installInstallingAdmin() const override;
    QString installInstalling() const override;
    QString installWaitingForService() const override;
    QString installConnecting(const QString& server) const override;
    QString installAdvertisingRoutes(const QString& route) const override;
    QString installDone() const override;
    QString installError(const QString& message) const override;
    QString preparing() const override;
    // The two sizes and the rate are already formatted text, so units and rounding are settled
    // before the call; only the remaining time comes as a number. An empty secondsLeft means that
    // there is no estimate, which is different from an estimate of 0 seconds. The three strings
    // share one type, so their order has to be kept by hand.
    QString downloadProgress(const QString& received, const QString& total, const QString& rate,
                             std::optional<qint64> secondsLeft) const override;
    QString retryButton() const override;
    QString connectPrompt() const override;
    QString installPrompt() const override;
    // The client already there, and the approvals only the person can give (on a Mac)
    QString installClientFound() const override;
    QString installAwaitingApproval() const override;
    QString approvalTitle() const override;
    QString approvalIntro() const override;
    // The steps in the settings of this macOS version (12, 13 and 14, or 15 and later).
    QString approvalSteps(int macOSMajor) const override;
    // Takes the version because macOS 13 renamed System Preferences to System Settings, so a label
    // that names the app is right for 12 or for 13 and later, but not for both.
    QString openSystemSettingsButton(int macOSMajor) const override;
    QString approvalAwaitedExtension(int macOSMajor) const override;
    QString approvalAwaitedVpnConfiguration() const override;
    QString openSettingsFailed() const override;
    QString clientConflictAppStore() const override;
    QString clientConflictDaemon() const override;
    QString connectedAs(const QString& routerHostname) const override;
    QString scanWithMobileApp() const override;
    QString expiresOn(const QString& date) const override;
    // What keeps the bridge up
    QString bridgeTitle() const override;
    QString bridgeChecking() const override;
    QString bridgeStateDone() const override;
    QString bridgeStateNeedsAttention() const override;
    QString bridgeStateUnknown() const override;
    // The five route messages take the same argument and differ only in what is known about the
    // route. The caller therefore has to decide the state first and then pick the method.
    QString bridgeRouteChecking(const QString& route) const override;
    QString bridgeRouteLive(const QString& route) const override;
    QString bridgeRouteNotYet(const QString& route) const override;
    QString bridgeRouteNotYetCheckAgain(const QString& route) const override;
    QString bridgeRouteUnknown(const QString& route) const override;
    QString bridgePbxAnswers(const QString& host, int port) const override;
    QString bridgePbxSilent(const QString& host, int port) const override;
    QString bridgeSleepNever() const override;
    // A computer that does not sleep has its own text in bridgeSleepNever() and an unreadable
    // setting has bridgeSleepUnknown(), so no special value of minutes has to stand for either.
    QString bridgeSleepAfter(int minutes) const override;
    QString bridgeSleepUnknown() const override;
    QString bridgePowerDesktop() const override;
    QString bridgePowerLaptopOnAdapter() const override;
    QString bridgePowerLaptopOnBattery() const override;
    QString bridgePowerUnknown() const override;
    QString bridgeLoginFileVault() const override;
    QString bridgeLoginStay() const override;
    QString bridgeLoginUnknown() const override;
    QString bridgeKeyNoExpiry() const override;
    // The date is display text, not a date value. Whether the expiry lies ahead or has passed is
    // therefore settled by choosing between this method and bridgeKeyExpired().
    QString bridgeKeyExpires(const QString& date) const override;
    QString bridgeKeyExpired(const QString& date) const override;
    QString bridgeKeyUnknown() const override;
    QString bridgeHomeRange(const QString& range) const override;
    QString bridgeClose() const override;
    QString keepAwakeButton() const override;
    QString checkAgainButton() const override;
    QString keepAwakeFailed(const QString& message) const override;
    QString keepAwakeOffer() const override;
    // At a call site the flag is a bare true or false. alsoKeepAwakePrompt takes the same flag, so
    // a change of wording that depends on it usually concerns both.
    QString keepAwakePrompt(bool autorestart) const override;
    QString alsoKeepAwakePrompt(bool autorestart) const override;
    // A new FailureKind value leaves this signature valid, so the override check does not point
    // here. The Greek advice for it has to be considered separately.
    QString failureAdvice(FailureKind kind) const override;
    QString stepDone() const override;
    QString stepRunning() const override;
    QString stepFailed() const override;
    QString approvalGoesOn() const override;
    QString approvalThenRetry() const override;
    QString vpnConfigurationIntro() const override;
    QString vpnConfigurationSteps(int macOSMajor) const override;
    QString qrCodeName() const override;



    // A later start: the bridge set up before, found on the first screen and checked on its own screen
    QString existingBridgeLine(const QString& network) const override;
    QString existingClientNotRunningLine() const override;
    QString checkConnectionButton() const override;
    QString bridgeCheckTitle() const override;
    QString bridgeAppNotRunning() const override;
    QString startTailscaleButton() const override;
    QString bridgeStarting() const override;
    QString bridgeStartFailed(const QString& error) const override;
    QString bridgeRunning() const override;
    QString bridgeLoggedOut() const override;
    QString bridgeTurnedOff() const override;
    // The logged-out and turned-off states have messages of their own without an argument; this
    // one carries the state as text for the caller to supply.
    QString bridgeNotConnected(const QString& state) const override;
    QString bridgeOnOfficeNetwork(const QString& office) const override;
    // The present network comes first and the office network second. Both are QStrings, so
    // swapping them compiles and tells the user the move the wrong way round. With no present
    // network there is bridgeNoNetwork(), which needs only the office.
    QString bridgeMoved(const QString& current, const QString& office) const override;
    QString bridgeNoNetwork(const QString& office) const override;
    QString bridgeNoOffice() const override;
    QString bridgeClientGone() const override;
    QString bridgeNetworkUnknown() const override;
};

} // namespace quorvane
