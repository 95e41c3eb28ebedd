/*
 * Supplies the English wording for the program's screens, from the network search and FTP test
 * through sign-up, installation and approvals to the later check of the connection. The methods
 * are const and work only from their arguments: the caller decides which situation applies, and
 * the method returns finished text with the values put in. A few choose the wording themselves, by
 * macOS major version, failure kind, count or flag. Many sentences quote a button label that
 * another method here returns, and the version-dependent ones share the same limits, so such texts
 * have to change together.
 */
#include "app/l10n/app_localizations_en.h"

// clang-format off
namespace quorvane {

// QStringLiteral takes only a literal, which it lays out at compile time, so the variable part
// goes in afterwards through arg. The error is inserted as it stands: a percent sign or a marker
// such as %1 inside it is not expanded, because nothing is substituted after it.
QString AppLocalizationsEn::unexpectedError(const QString& error) const { return QStringLiteral("Unexpected error: %1").arg(error); }
QString AppLocalizationsEn::unknownError() const { return QStringLiteral("unknown error"); }
// The advice texts in failureAdvice tell the user to send "the details with Copy details", so a
// new label here has to be carried into those sentences too.
QString AppLocalizationsEn::copyDetailsButton() const { return QStringLiteral("Copy details"); }
QString AppLocalizationsEn::detailsCopied() const { return QStringLiteral("Details copied to the clipboard"); }
QString AppLocalizationsEn::selectModelHeading() const { return QStringLiteral("Select your PBX or recorder model"); }
QString AppLocalizationsEn::languageTooltip() const { return QStringLiteral("Language"); }
QString AppLocalizationsEn::languageSystem() const { return QStringLiteral("System"); }
QString AppLocalizationsEn::landingIntro() const { return QStringLiteral("This tool will help you prepare your PBX for connection with Vantrelo. Your computer must be on the same local subnet as your PBX, and stay on, so you have remote access to the recorded calls."); }
QString AppLocalizationsEn::landingQuestion() const { return QStringLiteral("What would you like to do?"); }
QString AppLocalizationsEn::searchPbxButton() const { return QStringLiteral("Search for PBX details"); }
QString AppLocalizationsEn::connectWithoutSearchButton() const { return QStringLiteral("Connect without search"); }
QString AppLocalizationsEn::pbxSearchTitle() const { return QStringLiteral("PBX search"); }
QString AppLocalizationsEn::prepareDeviceInstruction() const { return QStringLiteral("Please make sure you have prepared the device for connection before proceeding. Press below to learn how:"); }
QString AppLocalizationsEn::devicePreparationButton() const { return QStringLiteral("Device preparation instructions"); }
QString AppLocalizationsEn::ftpPortLabel() const { return QStringLiteral("FTP port"); }
QString AppLocalizationsEn::startSearchButton() const { return QStringLiteral("Start search"); }
QString AppLocalizationsEn::skipButton() const { return QStringLiteral("Skip"); }
QString AppLocalizationsEn::scanPreparing() const { return QStringLiteral("Preparing..."); }
// Each arg call fills the lowest-numbered marker still in the text, so done must come before
// total: 12 and 254 give "(12/254)". Chaining is harmless with integers, since a formatted number
// cannot contain a marker that the second call would fill. Nothing is divided, so a total of 0
// simply shows as "/0".
QString AppLocalizationsEn::scanSweeping(int done, int total) const { return QStringLiteral("Scanning the local network... (%1/%2)").arg(done).arg(total); }
QString AppLocalizationsEn::scanAnalyzing() const { return QStringLiteral("Analyzing found devices..."); }
QString AppLocalizationsEn::scanQuerying(int done, int total) const { return QStringLiteral("Querying found devices... (%1/%2)").arg(done).arg(total); }
QString AppLocalizationsEn::noLocalNetwork() const { return QStringLiteral("Could not detect a local network to scan."); }
QString AppLocalizationsEn::noPbxFound() const { return QStringLiteral("No Yeastar PBX was found on the local network."); }
QString AppLocalizationsEn::scanAgainButton() const { return QStringLiteral("Scan again"); }
QString AppLocalizationsEn::searchNetworkLabel() const { return QStringLiteral("Network to search"); }
// Both strings go into one arg call, which replaces the markers in a single pass. With two chained
// calls, a kind that happened to contain "%2" would be filled with the range; here it would be
// shown as it is.
QString AppLocalizationsEn::networkName(const QString& kind, const QString& range) const { return QStringLiteral("%1 (%2)").arg(kind, range); }
QString AppLocalizationsEn::wifiKind() const { return QStringLiteral("Wi-Fi"); }
QString AppLocalizationsEn::ethernetKind() const { return QStringLiteral("Ethernet"); }
QString AppLocalizationsEn::searchedNetwork(const QString& network) const { return QStringLiteral("Network searched: %1").arg(network); }
// Ends in "To allow it:", so it reads as complete only with localNetworkStepsSearch shown after
// it. The FTP variant below needs localNetworkStepsFtp in the same way; the pairs differ in what
// failed and in which button tries again.
QString AppLocalizationsEn::localNetworkBlockedSearch() const { return QStringLiteral("macOS is keeping Quorvane from reaching the devices on the local network, so the search cannot see any of them. To allow it:"); }
QString AppLocalizationsEn::localNetworkBlockedFtp() const { return QStringLiteral("macOS is keeping Quorvane from reaching the devices on the local network, so the PBX cannot be reached. To allow it:"); }
// Step 1 promises that the search starts again by itself after Allow, which the calling code has
// to bring about. Step 3 quotes the label from searchAgainButton, not the one from
// scanAgainButton. The line breaks are part of the text, so the view must show several lines.
QString AppLocalizationsEn::localNetworkStepsSearch() const { return QStringLiteral("1. If macOS asks whether Quorvane may find devices on local networks, click Allow. The search then starts again by itself.\n2. Otherwise, open System Settings > Privacy & Security > Local Network and turn on the switch next to Quorvane.\n3. Then click Search again."); }
// Same steps as for the search, but step 3 quotes testConnectionButton and step 1 promises that
// the test runs again by itself. Keep the System Settings path in step 2 equal in both methods.
QString AppLocalizationsEn::localNetworkStepsFtp() const { return QStringLiteral("1. If macOS asks whether Quorvane may find devices on local networks, click Allow. The test then runs again by itself.\n2. Otherwise, open System Settings > Privacy & Security > Local Network and turn on the switch next to Quorvane.\n3. Then click Test connection."); }
QString AppLocalizationsEn::localNetworkOtherCause() const { return QStringLiteral("A VPN or firewall on this computer can block the local network in the same way."); }
// For a computer that has left the network it was told to search. It is a separate text from
// networkUnreachableSearch, where the computer is still on the network but every connection fails
// at once, because the user has to do something different in each case.
QString AppLocalizationsEn::networkLeftSearch(const QString& network) const { return QStringLiteral("This computer is no longer on the network %1. Connect it to that network again, then search again.").arg(network); }
QString AppLocalizationsEn::networkUnreachableSearch(const QString& network) const { return QStringLiteral("No device on the network %1 could be reached: every connection failed at once. A VPN or firewall on this computer can block the local network.").arg(network); }
QString AppLocalizationsEn::searchAgainButton() const { return QStringLiteral("Search again"); }
QString AppLocalizationsEn::selectPbxHeading() const { return QStringLiteral("Select the PBX to use:"); }
QString AppLocalizationsEn::sectionYeastarPbx() const { return QStringLiteral("Yeastar PBX"); }
QString AppLocalizationsEn::noKnownPbx() const { return QStringLiteral("No known PBX found"); }
QString AppLocalizationsEn::sectionOtherYeastar() const { return QStringLiteral("Other Yeastar devices (not a PBX, e.g. a gateway)"); }
QString AppLocalizationsEn::sectionOtherFtp() const { return QStringLiteral("Other devices with FTP open"); }
QString AppLocalizationsEn::ftpDisabledWarning() const { return QStringLiteral("FTP appears to be disabled -- enable it in the PBX settings so the mobile app can fetch recordings"); }
QString AppLocalizationsEn::deviceAdminPage() const { return QStringLiteral("Device admin page"); }
QString AppLocalizationsEn::useSelectedButton() const { return QStringLiteral("Use selected"); }
QString AppLocalizationsEn::couldNotOpenBrowser() const { return QStringLiteral("Could not open the browser"); }
QString AppLocalizationsEn::ftpTestTitle() const { return QStringLiteral("FTP connection test"); }
QString AppLocalizationsEn::ftpTestIntro(const QString& host) const { return QStringLiteral("Enter the PBX's FTP credentials to test the connection to %1").arg(host); }
QString AppLocalizationsEn::ftpUsernameLabel() const { return QStringLiteral("FTP username"); }
QString AppLocalizationsEn::ftpPasswordLabel() const { return QStringLiteral("FTP password"); }
// This is a promise to the user about the whole program. It stays true only as long as the code
// that receives the password does not write it to settings, logs or copied details.
QString AppLocalizationsEn::passwordNotStoredNote() const { return QStringLiteral("The password is not stored anywhere. You will need to enter it again yourself in the mobile app, for security reasons."); }
QString AppLocalizationsEn::testConnectionButton() const { return QStringLiteral("Test connection"); }
QString AppLocalizationsEn::connectionSuccessful() const { return QStringLiteral("Connection successful"); }
QString AppLocalizationsEn::searchingRecordings() const { return QStringLiteral("Searching for recorded calls..."); }
QString AppLocalizationsEn::noRecordingsFound() const { return QStringLiteral("Attention: No recorded calls were found at all."); }
// The count is filled in first and the path last. In this order a path that contains "%1" or "%2"
// is shown unchanged, because no substitution follows it; the other way round, the count could
// land inside the path. A plain %1 also formats the number without group separators, so 1200 days
// reads "1200".
QString AppLocalizationsEn::recordingsFound(int dayCount, const QString& path) const { return QStringLiteral("Found %1 days of recorded calls at path: %2").arg(dayCount).arg(path); }
QString AppLocalizationsEn::useTheseDetailsButton() const { return QStringLiteral("Use these details"); }
QString AppLocalizationsEn::connectionFailed(const QString& message) const { return QStringLiteral("Connection failed: %1").arg(message); }
QString AppLocalizationsEn::skipThisStepButton() const { return QStringLiteral("Skip this step"); }
QString AppLocalizationsEn::requiredField() const { return QStringLiteral("Required field"); }
QString AppLocalizationsEn::homeHeadline() const { return QStringLiteral("Set up this computer as a PBX interconnection node"); }
// The system name is part of the fixed text. Nothing is detected here, so the line is right only
// in a program running on macOS.
QString AppLocalizationsEn::detectedOperatingSystem() const { return QStringLiteral("Detected operating system: macOS"); }
QString AppLocalizationsEn::pbxFoundAt(const QString& host) const { return QStringLiteral("PBX found at %1 -- it will be included automatically").arg(host); }
QString AppLocalizationsEn::emailLabel() const { return QStringLiteral("Email address"); }
QString AppLocalizationsEn::quorvaneUsername(const QString& username) const { return QStringLiteral("Quorvane username: %1").arg(username); }
QString AppLocalizationsEn::continueButton() const { return QStringLiteral("Continue"); }
QString AppLocalizationsEn::enterValidEmail() const { return QStringLiteral("Enter a valid email address"); }
QString AppLocalizationsEn::confirmEmailHeading() const { return QStringLiteral("Confirm your email"); }
// The code length is written out here and again in enterSixDigitCode. If the length of the code
// changes, both texts and the check on the input have to change with it.
QString AppLocalizationsEn::codeSentTo(const QString& email) const { return QStringLiteral("We sent a 6-digit code to %1. Enter it below to continue.").arg(email); }
QString AppLocalizationsEn::sendingCode() const { return QStringLiteral("Sending code..."); }
QString AppLocalizationsEn::verificationCodeLabel() const { return QStringLiteral("Verification code"); }
QString AppLocalizationsEn::enterSixDigitCode() const { return QStringLiteral("Enter the 6-digit code"); }
QString AppLocalizationsEn::verifyButton() const { return QStringLiteral("Verify"); }
QString AppLocalizationsEn::resendCodeButton() const { return QStringLiteral("Resend code"); }
QString AppLocalizationsEn::newCodeSent() const { return QStringLiteral("A new code has been sent."); }

QString AppLocalizationsEn::existingHeading() const { return QStringLiteral("This email is already registered"); }
QString AppLocalizationsEn::existingExplanation(const QString& email) const { return QStringLiteral("You already have a Quorvane registration for %1. What would you like to do?").arg(email); }
QString AppLocalizationsEn::showExistingQrButton() const { return QStringLiteral("Show existing QR code"); }
QString AppLocalizationsEn::deleteRegistrationButton() const { return QStringLiteral("Delete my registration"); }
QString AppLocalizationsEn::deleteDialogTitle() const { return QStringLiteral("Delete registration?"); }
// Says that the removal is permanent and reaches the connected devices, so it belongs before the
// deletion, while cancelButton can still stop it. deletionCompleteMessage is its counterpart for
// afterwards.
QString AppLocalizationsEn::deleteDialogMessage() const { return QStringLiteral("This will permanently remove your Quorvane account and disconnect all devices connected to it. This cannot be undone."); }
QString AppLocalizationsEn::cancelButton() const { return QStringLiteral("Cancel"); }
QString AppLocalizationsEn::deleteButton() const { return QStringLiteral("Delete"); }
QString AppLocalizationsEn::deletionCompleteHeading() const { return QStringLiteral("Registration deleted"); }
// Reports the removal and the confirmation email as facts that have already happened, so it fits
// only once the deletion has succeeded, not while the request is still running.
QString AppLocalizationsEn::deletionCompleteMessage(const QString& email) const { return QStringLiteral("Your Quorvane account and all connected devices have been removed. A confirmation email has been sent to %1.").arg(email); }
QString AppLocalizationsEn::okButton() const { return QStringLiteral("OK"); }
QString AppLocalizationsEn::installDownloading() const { return QStringLiteral("Downloading the secure connection software (Tailscale)..."); }
// Announces a password prompt, so that the system dialog does not come as a surprise.
// installInstalling is the same step without that announcement, for an installation that asks for
// no password.
QString AppLocalizationsEn::installInstallingAdmin() const { return QStringLiteral("Installing the secure connection software (Tailscale) -- you will be asked for an administrator password..."); }
QString AppLocalizationsEn::installInstalling() const { return QStringLiteral("Installing the secure connection software (Tailscale)..."); }
QString AppLocalizationsEn::installWaitingForService() const { return QStringLiteral("Waiting for the secure connection service (Tailscale) to start..."); }
QString AppLocalizationsEn::installConnecting(const QString& server) const { return QStringLiteral("Connecting to %1...").arg(server); }
// Sending a route does not make it usable: the text says that approval is still to come. Whether
// the route is live is reported separately, by bridgeRouteLive and bridgeRouteNotYet.
QString AppLocalizationsEn::installAdvertisingRoutes(const QString& route) const { return QStringLiteral("Route %1 sent -- waiting for automatic approval from Quorvane.").arg(route); }
QString AppLocalizationsEn::installDone() const { return QStringLiteral("Completed."); }
QString AppLocalizationsEn::installError(const QString& message) const { return QStringLiteral("Error: %1").arg(message); }
QString AppLocalizationsEn::preparing() const { return QStringLiteral("Preparing..."); }
// Many texts, among them most of failureAdvice and both clientConflict messages, tell the user to
// click "Retry" by name. A renamed button would leave those instructions pointing at nothing.
QString AppLocalizationsEn::retryButton() const { return QStringLiteral("Retry"); }
QString AppLocalizationsEn::connectPrompt() const { return QStringLiteral("Quorvane wants to connect this computer to the PBX network."); }
QString AppLocalizationsEn::installPrompt() const { return QStringLiteral("Quorvane wants to install the secure connection software (Tailscale)."); }
QString AppLocalizationsEn::installClientFound() const { return QStringLiteral("The secure connection software (Tailscale) is already installed -- nothing to download."); }
QString AppLocalizationsEn::installAwaitingApproval() const { return QStringLiteral("Waiting for your approval in System Settings..."); }
QString AppLocalizationsEn::approvalTitle() const { return QStringLiteral("Allow the secure connection software (Tailscale)"); }
QString AppLocalizationsEn::approvalIntro() const { return QStringLiteral("macOS asks for two approvals, one after the other."); }
// Builds a three-step list whose first two steps depend on the macOS major version, because the
// system moved and renamed these settings. The last step is shared. Versions 15 and up, 13 to 14,
// and everything below 13 each get their own wording; approvalAwaitedExtension uses the same
// limits and must keep them.
QString AppLocalizationsEn::approvalSteps(int macOSMajor) const
{
    // Step 3 is the same for each version, so it is written once and appended. The text before it
    // in each branch ends with a line break; without that, step 3 would run on from step 2.
    const QString allow = QStringLiteral("3. If macOS asks whether \u201cTailscale\u201d may add VPN configurations, click Allow.");
    // The newest version has to be tested first. 15 also satisfies the test for 13, so with the
    // order reversed a Mac on 15 would be sent to Privacy & Security instead of Login Items &
    // Extensions.
    if (macOSMajor >= 15)
        return QStringLiteral("1. Click \u201cOpen System Settings\u201d below. It opens General > Login Items & Extensions.\n"
                              "2. Under Extensions, click the info button next to Network Extensions, switch on Tailscale, enter your administrator password and click Done.\n") + allow;
    // Reached only below 15, so this covers 13 and 14. Step 1 quotes the button as "Open System
    // Settings", which is what openSystemSettingsButton returns from 13 on.
    if (macOSMajor >= 13)
        return QStringLiteral("1. Click \u201cOpen System Settings\u201d below. It opens Privacy & Security.\n"
                              "2. At the message \u201cSystem software from application \u2018Tailscale.app\u2019 was blocked from loading\u201d, click Allow and enter your administrator password.\n") + allow;
    // Everything below 13 ends here, including 0 or a negative number, should the caller pass one
    // for a version it could not find out. The wording uses the older name, System Preferences, as
    // the button does for the same versions.
    return QStringLiteral("1. Click \u201cOpen System Preferences\u201d below. It opens Security & Privacy > General.\n"
                          "2. Click the lock, enter your administrator password, then click Allow next to the message about \u201cTailscale\u201d.\n") + allow;
}
// The limit of 13 has to match the one in approvalSteps and vpnConfigurationSteps, whose first
// step quotes this label. For 12 the button and both lists say "Open System Preferences"; for 13
// they say "Open System Settings".
QString AppLocalizationsEn::openSystemSettingsButton(int macOSMajor) const { return macOSMajor >= 13 ? QStringLiteral("Open System Settings") : QStringLiteral("Open System Preferences"); }
// A reminder for the time when step 2 of approvalSteps has not been carried out yet. It names that
// step by number, so the steps there cannot be renumbered without changing these three texts. The
// version limits are the same, so that the reminder names the place the list sent the user to.
QString AppLocalizationsEn::approvalAwaitedExtension(int macOSMajor) const
{
    if (macOSMajor >= 15)
        return QStringLiteral("Still waiting for step 2: Tailscale switched on under Network Extensions.");
    if (macOSMajor >= 13)
        return QStringLiteral("Still waiting for step 2: Allow at the message about \u201cTailscale.app\u201d in Privacy & Security.");
    return QStringLiteral("Still waiting for step 2: Allow in Security & Privacy.");
}
// The reminder for the other approval, the one in the last step of approvalSteps. That step does
// not vary with the macOS version, so no version is needed here.
QString AppLocalizationsEn::approvalAwaitedVpnConfiguration() const { return QStringLiteral("Still waiting for: Allow when macOS asks whether \u201cTailscale\u201d may add VPN configurations."); }
QString AppLocalizationsEn::openSettingsFailed() const { return QStringLiteral("System Settings could not be opened. Open it from the Apple menu."); }
QString AppLocalizationsEn::clientConflictAppStore() const { return QStringLiteral("The App Store version of Tailscale is installed on this Mac, and the secure connection software cannot be installed over it. To remove it: quit Tailscale from its icon in the menu bar, drag Tailscale from the Applications folder to the Trash, then remove the VPN configuration it leaves behind: in System Settings > VPN, click the info button next to Tailscale, then Remove Configuration. Then click Retry."); }
QString AppLocalizationsEn::clientConflictDaemon() const { return QStringLiteral("The open-source Tailscale service (tailscaled, often installed with Homebrew) is set up on this Mac, and it cannot run beside the secure connection software. Remove it (with Homebrew: run \u201cbrew services stop tailscale\u201d and then \u201cbrew uninstall tailscale\u201d in Terminal), then click Retry."); }
QString AppLocalizationsEn::connectedAs(const QString& routerHostname) const { return QStringLiteral("This computer connected as %1").arg(routerHostname); }
QString AppLocalizationsEn::scanWithMobileApp() const { return QStringLiteral("Scan with the PBX mobile app to connect automatically"); }
QString AppLocalizationsEn::expiresOn(const QString& date) const { return QStringLiteral("Expires: %1").arg(date); }

// What to do next, and the few texts around it.
QString AppLocalizationsEn::failureAdvice(FailureKind kind) const
{
    switch (kind) {
    // Leaves the switch on purpose, so that the general text exists only once, at the end of the
    // method.
    case FailureKind::unknown:
        break;
    case FailureKind::downloadUnreachable:
        return QStringLiteral("The download server could not be reached. Check this computer's internet connection, then click Retry.");
    // Kept apart from downloadUnreachable because the cure differs: a wrong clock can make a valid
    // certificate look expired or not yet valid, so the user is sent to the date and time rather
    // than to the connection.
    case FailureKind::downloadCertificate:
        return QStringLiteral("The download server's identity could not be confirmed, so nothing was downloaded. Check that this computer's date and time are right, then click Retry; if it happens again, send the details with Copy details.");
    case FailureKind::downloadStalled:
        return QStringLiteral("The download stopped before it was complete: the internet connection is too slow or was interrupted. Check it, then click Retry.");
    case FailureKind::downloadServer:
        return QStringLiteral("The download server is not answering as it should. Try again in a few minutes with Retry.");
    case FailureKind::diskWrite:
        return QStringLiteral("Quorvane could not save a file on this computer. Make sure the disk has free space, then click Retry.");
    // States that nothing was installed, so this kind is meant for a check that fails before the
    // installer is started. A failure during the installation itself is installFailed.
    case FailureKind::packageRejected:
        return QStringLiteral("The downloaded software did not pass the safety check, so nothing was installed. Click Retry to download it again; if it happens again, send the details with Copy details.");
    case FailureKind::passwordCancelled:
        return QStringLiteral("The administrator password was not entered, so nothing was changed. Click Retry and enter the password when macOS asks for it.");
    case FailureKind::installFailed:
        return QStringLiteral("macOS could not install the secure connection software. Click Retry; if it happens again, send the details with Copy details.");
    case FailureKind::appStartFailed:
        return QStringLiteral("The secure connection software (Tailscale) did not start. Open Tailscale once from the Applications folder, then click Retry.");
    // Refers to "the steps below", so the list from approvalSteps has to stay visible under this
    // advice. By now the waiting has ended, which is why it asks for Retry; approvalThenRetry says
    // the same, whereas approvalGoesOn would contradict it.
    case FailureKind::approvalTimedOut:
        return QStringLiteral("The wait for your approval has ended. Give the approvals as the steps below say, then click Retry.");
    // Also points at steps below it, here those for the VPN configuration, which
    // vpnConfigurationSteps provides.
    case FailureKind::vpnConfigurationRefused:
        return QStringLiteral("macOS did not allow the VPN configuration of the secure connection software. Follow the steps below, then click Retry.");
    // The one kind that the user cannot settle alone: someone else has to approve the computer
    // first. Retry is therefore offered only for after that approval, not as the first thing to
    // try.
    case FailureKind::needsMachineAuth:
        return QStringLiteral("The secure connection's server has yet to approve this computer, and Quorvane's support approves it. Send them the details with Copy details; once they have approved it, click Retry.");
    case FailureKind::connectFailed:
        return QStringLiteral("The secure connection could not be made. Check this computer's internet connection, then click Retry; if it happens again, send the details with Copy details.");
    // From here on the kinds come from the FTP test. Their advice ends in testing again instead of
    // Retry, since that screen has its own button, labelled by testConnectionButton.
    case FailureKind::ftpUnreachable:
        return QStringLiteral("The PBX did not answer at this address and port. Check that the PBX is on, that FTP is enabled in its settings and that the port is right, then test again.");
    case FailureKind::ftpLoginRefused:
        return QStringLiteral("The PBX did not accept the user name or password. Check them in the PBX's FTP settings, then test again.");
    case FailureKind::ftpBusy:
        return QStringLiteral("The PBX's FTP server is busy with other connections. Wait a minute, then test again.");
    case FailureKind::ftpNoAnswer:
        return QStringLiteral("The PBX's FTP server did not answer as expected. Test again in a moment; if it happens again, check that FTP is enabled in the PBX's settings.");
    }
    // Must stay outside the switch: it serves unknown, and it also gives the method a return value
    // for an enum value that has no case.
    return QStringLiteral("Something went wrong that Quorvane cannot explain. Try again; if it happens again, send the details to support with Copy details.");
}
// These three states are in lower case, unlike bridgeStateDone and its neighbours, so the two sets
// cannot be swapped without changing how the line reads.
QString AppLocalizationsEn::stepDone() const { return QStringLiteral("done"); }
QString AppLocalizationsEn::stepRunning() const { return QStringLiteral("in progress"); }
QString AppLocalizationsEn::stepFailed() const { return QStringLiteral("failed"); }
// Fits only while the program is still waiting for the approval. Once the wait has ended,
// approvalThenRetry is the right one, because nothing will go on by itself any more.
QString AppLocalizationsEn::approvalGoesOn() const { return QStringLiteral("Quorvane goes on by itself as soon as you have done so."); }
QString AppLocalizationsEn::approvalThenRetry() const { return QStringLiteral("Quorvane has stopped waiting: once you have done so, click Retry."); }
QString AppLocalizationsEn::vpnConfigurationIntro() const { return QStringLiteral("macOS has not allowed the VPN configuration of Tailscale (\u201cFailed to save preferences\u201d). It is allowed in the VPN settings."); }
// Needs just one limit, at 13, where approvalSteps needs two: the VPN steps read the same on 13,
// 14 and 15. As there, step 1 quotes the label from openSystemSettingsButton for the same version.
QString AppLocalizationsEn::vpnConfigurationSteps(int macOSMajor) const
{
    if (macOSMajor >= 13)
        return QStringLiteral("1. Click \u201cOpen System Settings\u201d below. It opens VPN.\n"
                              "2. If Tailscale is listed there, switch it on. If macOS asks whether \u201cTailscale\u201d may add VPN configurations, click Allow.\n"
                              "3. If Tailscale from the App Store was on this Mac before, it may have left its configuration behind: click the info button next to that entry, then Remove Configuration.");
    return QStringLiteral("1. Click \u201cOpen System Preferences\u201d below. It opens Network.\n"
                          "2. If macOS asks whether \u201cTailscale\u201d may add VPN configurations, click Allow.\n"
                          "3. If Tailscale from the App Store was on this Mac before, it may have left its configuration behind: select that entry in the list, click the minus button, then Apply.");
}
QString AppLocalizationsEn::qrCodeName() const { return QStringLiteral("QR code for the PBX mobile app: scan it to connect the phone"); }

// Joins up to three parts into one line and leaves out what is not known: an empty total or rate
// and a missing time add nothing. With "12 MB", "48 MB", "3 MB/s" and 12 seconds the result is "12
// MB of 48 MB · 3 MB/s · about 12 s left"; with only the first it is "12 MB". Sizes and rate
// arrive as ready text, so their units are the caller's choice.
QString AppLocalizationsEn::downloadProgress(const QString& received, const QString& total, const QString& rate, std::optional<qint64> secondsLeft) const
{
    // An empty total stands for an unknown size, and then the received amount appears alone
    // instead of "12 MB of " with nothing behind it. Both strings go into one arg call, so neither
    // is searched for markers after insertion.
    QString line = total.isEmpty() ? received : QStringLiteral("%1 of %2").arg(received, total);
    // Each further part brings its own separator in front, so a missing rate leaves no double or
    // trailing dot. The dot is written directly in the source, not as an escape, so this file has
    // to be compiled as UTF-8.
    if (!rate.isEmpty())
        line += QStringLiteral(" · ") + rate;
    // Tests whether a value is present, not whether it is other than zero: 0 seconds still shows
    // "about 0 s left", and only an empty optional hides the time. From 120 seconds on, the time
    // is given in minutes, and adding 30 before the whole-number division rounds to the nearest
    // one: 149 gives 179 / 60 = 2, 150 gives 180 / 60 = 3. Below that, 119 shows as "119 s", so "1
    // min" does not occur.
    if (secondsLeft)
        line += *secondsLeft >= 120 ? QStringLiteral(" · about %1 min left").arg((*secondsLeft + 30) / 60)
                                    : QStringLiteral(" · about %1 s left").arg(*secondsLeft);
    return line;
}


// What keeps the bridge up
QString AppLocalizationsEn::bridgeTitle() const { return QStringLiteral("What keeps the connection up"); }
QString AppLocalizationsEn::bridgeChecking() const { return QStringLiteral("Checking what keeps the connection up..."); }
QString AppLocalizationsEn::bridgeStateDone() const { return QStringLiteral("Done"); }
QString AppLocalizationsEn::bridgeStateNeedsAttention() const { return QStringLiteral("Needs attention"); }
QString AppLocalizationsEn::bridgeStateUnknown() const { return QStringLiteral("Could not be checked"); }
QString AppLocalizationsEn::bridgeRouteChecking(const QString& route) const { return QStringLiteral("Checking that the route %1 is live...").arg(route); }
QString AppLocalizationsEn::bridgeRouteLive(const QString& route) const { return QStringLiteral("The route to the office network %1 is live.").arg(route); }
// Promises a new check every few seconds, so it is only true while the caller keeps polling. When
// that has stopped, bridgeRouteNotYetCheckAgain takes its place and sends the user to the button
// labelled by checkAgainButton.
QString AppLocalizationsEn::bridgeRouteNotYet(const QString& route) const { return QStringLiteral("The route %1 is not approved yet: the phone will connect but not reach the PBX. Quorvane checks again every few seconds.").arg(route); }
QString AppLocalizationsEn::bridgeRouteNotYetCheckAgain(const QString& route) const { return QStringLiteral("The route %1 is not approved yet: the phone will connect but not reach the PBX. Press Check again in a few minutes.").arg(route); }
QString AppLocalizationsEn::bridgeRouteUnknown(const QString& route) const { return QStringLiteral("Whether the route %1 is live could not be checked.").arg(route); }
// The port is an integer behind a plain %2, so it is printed without group separators: 8088 stays
// "8088". The text speaks of an answer "from this Mac", so the check behind it has to be made from
// this computer.
QString AppLocalizationsEn::bridgePbxAnswers(const QString& host, int port) const { return QStringLiteral("The PBX at %1 answers on port %2 from this Mac.").arg(host).arg(port); }
QString AppLocalizationsEn::bridgePbxSilent(const QString& host, int port) const { return QStringLiteral("The PBX at %1 does not answer on port %2 from this Mac, so the phone cannot reach it either. Check that the PBX is on and on this network.").arg(host).arg(port); }
QString AppLocalizationsEn::bridgeSleepNever() const { return QStringLiteral("This Mac does not go to sleep while it is plugged in."); }
// The parentheses around the choice are needed because + binds tighter than ?:. Without them the
// part about the phone would be joined only to the plural sentence, and the text for 1 minute
// would stop early. The number is filled in before joining, so arg sees only its own sentence. A
// Mac that never sleeps has its own text, bridgeSleepNever; 0 here would read "after 0 minutes".
// The ending quotes the label from keepAwakeButton.
QString AppLocalizationsEn::bridgeSleepAfter(int minutes) const { return (minutes == 1 ? QStringLiteral("This Mac goes to sleep after 1 minute without use") : QStringLiteral("This Mac goes to sleep after %1 minutes without use").arg(minutes)) + QStringLiteral("; the phone then cannot reach the PBX. Keep this Mac awake sets it never to sleep while it is plugged in (the display still turns off)."); }
QString AppLocalizationsEn::bridgeSleepUnknown() const { return QStringLiteral("Whether this Mac goes to sleep could not be checked."); }
QString AppLocalizationsEn::bridgePowerDesktop() const { return QStringLiteral("This Mac runs on mains power."); }
QString AppLocalizationsEn::bridgePowerLaptopOnAdapter() const { return QStringLiteral("This Mac is a laptop: keep it plugged in with its lid open; with the lid closed it sleeps."); }
QString AppLocalizationsEn::bridgePowerLaptopOnBattery() const { return QStringLiteral("This Mac runs on battery: plug it in and keep its lid open, or it will sleep or run flat and the phone loses the PBX."); }
QString AppLocalizationsEn::bridgePowerUnknown() const { return QStringLiteral("How this Mac is powered could not be checked."); }
// Combines two separate things: the login needed after a power cut, because of FileVault, and the
// advice to stay logged in, which holds either way. That is why bridgeLoginStay and
// bridgeLoginUnknown repeat the second part, and why a change to it has to be made in all three.
QString AppLocalizationsEn::bridgeLoginFileVault() const { return QStringLiteral("FileVault is on: after a power cut someone must log in on this Mac before the phone can reach the PBX. Stay logged in: locking the screen is fine, logging out stops the connection."); }
QString AppLocalizationsEn::bridgeLoginStay() const { return QStringLiteral("Stay logged in on this Mac: locking the screen is fine, logging out stops the connection."); }
QString AppLocalizationsEn::bridgeLoginUnknown() const { return QStringLiteral("Whether FileVault is on could not be checked. Stay logged in on this Mac: locking the screen is fine, logging out stops the connection."); }
QString AppLocalizationsEn::bridgeKeyNoExpiry() const { return QStringLiteral("The connection's key does not expire."); }
// The method does not compare the date with today. The caller has to decide between this text and
// bridgeKeyExpired, and passes the date already formatted for display.
QString AppLocalizationsEn::bridgeKeyExpires(const QString& date) const { return QStringLiteral("The connection's key expires on %1: from then the phone cannot reach the PBX until this set-up is run again.").arg(date); }
QString AppLocalizationsEn::bridgeKeyExpired(const QString& date) const { return QStringLiteral("The connection's key expired on %1: the phone cannot reach the PBX until this set-up is run again.").arg(date); }
QString AppLocalizationsEn::bridgeKeyUnknown() const { return QStringLiteral("When the connection's key expires could not be checked."); }
QString AppLocalizationsEn::bridgeHomeRange(const QString& range) const { return QStringLiteral("The office network %1 uses the addresses many home routers use too: a phone at home on such a Wi-Fi reaches the PBX over mobile data only.").arg(range); }
QString AppLocalizationsEn::bridgeClose() const { return QStringLiteral("Quorvane can be closed now; the connection does not need it."); }
QString AppLocalizationsEn::keepAwakeButton() const { return QStringLiteral("Keep this Mac awake"); }
QString AppLocalizationsEn::checkAgainButton() const { return QStringLiteral("Check again"); }
QString AppLocalizationsEn::keepAwakeFailed(const QString& message) const { return QStringLiteral("This Mac could not be kept awake: %1").arg(message); }
QString AppLocalizationsEn::keepAwakeOffer() const { return QStringLiteral("Also keep this Mac awake while it is plugged in (recommended)"); }
// Returns a whole sentence for each case instead of appending a clause, so each can be reworded on
// its own. Pass true only when the automatic restart will really be set, since the text announces
// it to the user.
QString AppLocalizationsEn::keepAwakePrompt(bool autorestart) const { return autorestart ? QStringLiteral("Quorvane wants to set this Mac never to sleep while it is plugged in, and to start again after a power cut.") : QStringLiteral("Quorvane wants to set this Mac never to sleep while it is plugged in."); }
// Begins with "It will also", so it has to follow another sentence that says what Quorvane wants
// to do, such as the one from installPrompt. keepAwakePrompt is the form that can stand alone.
QString AppLocalizationsEn::alsoKeepAwakePrompt(bool autorestart) const { return autorestart ? QStringLiteral("It will also set this Mac never to sleep while it is plugged in, and to start again after a power cut.") : QStringLiteral("It will also set this Mac never to sleep while it is plugged in."); }

// A later start: the bridge set up before, found on the first screen and checked on its own screen
QString AppLocalizationsEn::existingBridgeLine(const QString& network) const { return QStringLiteral("This Mac already connects the office network %1.").arg(network); }
QString AppLocalizationsEn::existingClientNotRunningLine() const { return QStringLiteral("Tailscale is installed on this Mac but is not running."); }
QString AppLocalizationsEn::checkConnectionButton() const { return QStringLiteral("Check the connection"); }
QString AppLocalizationsEn::bridgeCheckTitle() const { return QStringLiteral("The connection to the office"); }
// One of several texts for a connection that is down, told apart by what brings it back: here the
// app has to be started, bridgeLoggedOut needs a new set-up, bridgeTurnedOff needs Connect in the
// menu bar, and bridgeClientGone needs a new installation.
QString AppLocalizationsEn::bridgeAppNotRunning() const { return QStringLiteral("Tailscale is not running on this Mac, so the phone cannot reach the PBX. It stops when someone quits it, and after a restart it starts only once someone logs in to this Mac."); }
QString AppLocalizationsEn::startTailscaleButton() const { return QStringLiteral("Start Tailscale"); }
QString AppLocalizationsEn::bridgeStarting() const { return QStringLiteral("Starting Tailscale\u2026"); }
QString AppLocalizationsEn::bridgeStartFailed(const QString& error) const { return QStringLiteral("Tailscale could not be started: %1").arg(error); }
QString AppLocalizationsEn::bridgeRunning() const { return QStringLiteral("Tailscale is running and connected."); }
QString AppLocalizationsEn::bridgeLoggedOut() const { return QStringLiteral("This Mac is logged out of the secure connection, for instance because its key expired, so the phone cannot reach the PBX. A new set-up with the same e-mail address connects it again."); }
QString AppLocalizationsEn::bridgeTurnedOff() const { return QStringLiteral("The secure connection is turned off on this Mac, so the phone cannot reach the PBX. Turn it on: click the Tailscale icon in the menu bar, then Connect."); }
// For a state that has no text of its own. The state is shown in parentheses exactly as passed, so
// that the user can report it, and the advice is to wait first because the state may be a passing
// one.
QString AppLocalizationsEn::bridgeNotConnected(const QString& state) const { return QStringLiteral("The secure connection is not connected on this Mac (%1), so the phone cannot reach the PBX. Check again in a minute; if it stays so, a new set-up with the same e-mail address connects it again.").arg(state); }
QString AppLocalizationsEn::bridgeOnOfficeNetwork(const QString& office) const { return QStringLiteral("This Mac is on the office network %1.").arg(office); }
// The order of the arguments carries the meaning: the network the Mac is on now comes first, the
// office network second. Swapped, the text would send the user back to the wrong network. A single
// arg call fills both markers in one pass.
QString AppLocalizationsEn::bridgeMoved(const QString& current, const QString& office) const { return QStringLiteral("This Mac is now on the network %1, not on the office network %2 that it connects for the phone, so the phone cannot reach the PBX. Connect this Mac to the office network again; if it stays on this network, a new set-up moves the connection here.").arg(current, office); }
// Differs from bridgeMoved in that there is no current network to name, so only the office network
// is passed. If the networks could not be read at all, bridgeNetworkUnknown says so without
// claiming that there are none.
QString AppLocalizationsEn::bridgeNoNetwork(const QString& office) const { return QStringLiteral("This Mac is on no local network now, so the phone cannot reach the office network %1. Connect this Mac to the office network.").arg(office); }
QString AppLocalizationsEn::bridgeNoOffice() const { return QStringLiteral("Tailscale on this Mac does not connect an office network. To connect one, go back and choose your PBX model."); }
QString AppLocalizationsEn::bridgeClientGone() const { return QStringLiteral("Tailscale is no longer installed on this Mac. A new set-up installs it again: go back and choose your PBX model."); }
QString AppLocalizationsEn::bridgeNetworkUnknown() const { return QStringLiteral("The networks this Mac is on could not be checked."); }

} // namespace quorvane
