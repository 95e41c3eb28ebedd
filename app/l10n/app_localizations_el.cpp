/*
 * Supplies the Greek text for each accessor that AppLocalizations leaves to the language. Most
 * methods return one literal or fill its numbered places with arg(); a few choose between wordings
 * by macOS version, failure kind, count or flag. The methods keep no state, so they can be called
 * in any order, but their texts depend on one another: instructions quote button labels that other
 * methods return, and some refer to steps by number. A label or a step that changes must change in
 * the texts that quote it too. Numbers, dates and sizes that come in as strings are shown just as
 * the caller wrote them.
 */
#include "app/l10n/app_localizations_el.h"

// clang-format off
namespace quorvane {

// arg() does not look again at text it has just inserted, so an error message that happens to
// contain "%1" is shown as it is.
QString AppLocalizationsEl::unexpectedError(const QString& error) const { return QStringLiteral("Απροσδόκητο σφάλμα: %1").arg(error); }
QString AppLocalizationsEl::unknownError() const { return QStringLiteral("άγνωστο σφάλμα"); }
// Several texts of failureAdvice() quote this label between « and », so the two have to stay the
// same word for word.
QString AppLocalizationsEl::copyDetailsButton() const { return QStringLiteral("Αντιγραφή λεπτομερειών"); }
QString AppLocalizationsEl::detailsCopied() const { return QStringLiteral("Οι λεπτομέρειες αντιγράφηκαν στο πρόχειρο"); }
QString AppLocalizationsEl::selectModelHeading() const { return QStringLiteral("Επιλέξτε το μοντέλο PBX ή καταγραφικού σας"); }
QString AppLocalizationsEl::languageTooltip() const { return QStringLiteral("Γλώσσα"); }
QString AppLocalizationsEl::languageSystem() const { return QStringLiteral("Σύστημα"); }
// The two line breaks make a blank line between what the tool does and what it asks of the
// computer: same subnet as the PBX, and left switched on.
QString AppLocalizationsEl::landingIntro() const { return QStringLiteral("Το εργαλείο αυτό θα σας βοηθήσει να προετοιμάσετε το τηλεφωνικό σας κέντρο για σύνδεση με την εφαρμογή Vantrelo.\n\nΟ υπολογιστής σας θα πρέπει να βρίσκεται στο ίδιο τοπικό υποδίκτυο με το τηλεφωνικό σας κέντρο και να παραμένει ανοιχτός ώστε να έχετε απομακρυσμένη πρόσβαση στις ηχογραφημένες συνομιλίες."); }
QString AppLocalizationsEl::landingQuestion() const { return QStringLiteral("Τι θα θέλατε να κάνετε;"); }
QString AppLocalizationsEl::searchPbxButton() const { return QStringLiteral("Αναζήτηση στοιχείων τηλεφωνικού κέντρου"); }
QString AppLocalizationsEl::connectWithoutSearchButton() const { return QStringLiteral("Σύνδεση χωρίς αναζήτηση"); }
QString AppLocalizationsEl::pbxSearchTitle() const { return QStringLiteral("Αναζήτηση PBX"); }
QString AppLocalizationsEl::prepareDeviceInstruction() const { return QStringLiteral("Βεβαιωθείτε ότι έχετε προετοιμάσει τη συσκευή για σύνδεση πριν συνεχίσετε. Πατήστε παρακάτω για να μάθετε πώς:"); }
QString AppLocalizationsEl::devicePreparationButton() const { return QStringLiteral("Οδηγίες προετοιμασίας συσκευής"); }
QString AppLocalizationsEl::ftpPortLabel() const { return QStringLiteral("Θύρα FTP"); }
QString AppLocalizationsEl::startSearchButton() const { return QStringLiteral("Έναρξη αναζήτησης"); }
QString AppLocalizationsEl::skipButton() const { return QStringLiteral("Παράλειψη"); }
QString AppLocalizationsEl::scanPreparing() const { return QStringLiteral("Προετοιμασία..."); }
// The first arg() fills the lowest place, %1, and the second then finds %2 as the lowest: done 57
// of total 254 ends in "(57/254)". Swapping the calls would swap the numbers.
QString AppLocalizationsEl::scanSweeping(int done, int total) const { return QStringLiteral("Σάρωση τοπικού δικτύου... (%1/%2)").arg(done).arg(total); }
QString AppLocalizationsEl::scanAnalyzing() const { return QStringLiteral("Ανάλυση ευρημάτων..."); }
QString AppLocalizationsEl::scanQuerying(int done, int total) const { return QStringLiteral("Έλεγχος ευρημάτων... (%1/%2)").arg(done).arg(total); }
QString AppLocalizationsEl::noLocalNetwork() const { return QStringLiteral("Δεν ήταν δυνατός ο εντοπισμός τοπικού δικτύου προς σάρωση."); }
QString AppLocalizationsEl::noPbxFound() const { return QStringLiteral("Δεν βρέθηκε τηλεφωνικό κέντρο Yeastar στο τοπικό δίκτυο."); }
// Not the label that the Local Network steps quote; those name searchAgainButton(), whose wording
// differs.
QString AppLocalizationsEl::scanAgainButton() const { return QStringLiteral("Νέα σάρωση"); }
QString AppLocalizationsEl::searchNetworkLabel() const { return QStringLiteral("Δίκτυο για αναζήτηση"); }
QString AppLocalizationsEl::networkName(const QString& kind, const QString& range) const { return QStringLiteral("%1 (%2)").arg(kind, range); }
QString AppLocalizationsEl::wifiKind() const { return QStringLiteral("Wi-Fi"); }
QString AppLocalizationsEl::ethernetKind() const { return QStringLiteral("Ethernet"); }
QString AppLocalizationsEl::searchedNetwork(const QString& network) const { return QStringLiteral("Δίκτυο όπου έγινε η αναζήτηση: %1").arg(network); }
// Ends in a colon that leads into localNetworkStepsSearch(), so the steps have to come right after
// it. The FTP pair below is built the same way.
QString AppLocalizationsEl::localNetworkBlockedSearch() const { return QStringLiteral("Το macOS δεν επιτρέπει στο Quorvane να επικοινωνεί με τις συσκευές του τοπικού δικτύου, γι' αυτό η αναζήτηση δεν μπορεί να εντοπίσει καμία. Για να το επιτρέψετε:"); }
QString AppLocalizationsEl::localNetworkBlockedFtp() const { return QStringLiteral("Το macOS δεν επιτρέπει στο Quorvane να επικοινωνεί με τις συσκευές του τοπικού δικτύου, γι' αυτό δεν είναι δυνατή η σύνδεση με το PBX. Για να το επιτρέψετε:"); }
// Step 1 promises that the search restarts by itself, which rests on the quiet retry set by
// AppServices::blockedLanRetry. That retry has a time limit, and step 3 covers the person who
// changes the setting later. Step 3 quotes searchAgainButton(), so that is the button the screen
// has to offer beside these steps.
QString AppLocalizationsEl::localNetworkStepsSearch() const { return QStringLiteral("1. Αν το macOS ρωτήσει αν το Quorvane μπορεί να βρίσκει συσκευές σε τοπικά δίκτυα, πατήστε «Να επιτρέπεται». Η αναζήτηση θα ξεκινήσει τότε ξανά από μόνη της.\n2. Διαφορετικά, ανοίξτε Ρυθμίσεις συστήματος > Απόρρητο και ασφάλεια > Τοπικό δίκτυο και ενεργοποιήστε τον διακόπτη δίπλα στο Quorvane.\n3. Στη συνέχεια πατήστε «Νέα αναζήτηση»."); }
// Differs from the search steps in what starts again, the test, and in the button named in step 3,
// which is the label of testConnectionButton(). Keep the numbering and the path through the system
// settings alike in both.
QString AppLocalizationsEl::localNetworkStepsFtp() const { return QStringLiteral("1. Αν το macOS ρωτήσει αν το Quorvane μπορεί να βρίσκει συσκευές σε τοπικά δίκτυα, πατήστε «Να επιτρέπεται». Η δοκιμή θα γίνει τότε ξανά από μόνη της.\n2. Διαφορετικά, ανοίξτε Ρυθμίσεις συστήματος > Απόρρητο και ασφάλεια > Τοπικό δίκτυο και ενεργοποιήστε τον διακόπτη δίπλα στο Quorvane.\n3. Στη συνέχεια πατήστε «Δοκιμή σύνδεσης»."); }
// Says "also" and "in the same way", so it makes sense only after one of the texts about the Local
// Network setting.
QString AppLocalizationsEl::localNetworkOtherCause() const { return QStringLiteral("Ένα VPN ή ένα τείχος προστασίας σε αυτόν τον υπολογιστή μπορεί επίσης να αποκλείει με τον ίδιο τρόπο την πρόσβαση στο τοπικό δίκτυο."); }
// For a computer that is no longer on the network that was searched: the cure is to reconnect and
// search again. networkUnreachableSearch() is for the computer that could reach nothing there, and
// points to a VPN or a firewall instead.
QString AppLocalizationsEl::networkLeftSearch(const QString& network) const { return QStringLiteral("Ο υπολογιστής δεν είναι πια συνδεδεμένος στο δίκτυο %1. Συνδέστε τον ξανά σε αυτό το δίκτυο και κάντε νέα αναζήτηση.").arg(network); }
QString AppLocalizationsEl::networkUnreachableSearch(const QString& network) const { return QStringLiteral("Καμία συσκευή του δικτύου %1 δεν ήταν προσβάσιμη: κάθε σύνδεση απέτυχε αμέσως. Ένα VPN ή ένα τείχος προστασίας σε αυτόν τον υπολογιστή μπορεί να αποκλείει την πρόσβαση στο τοπικό δίκτυο.").arg(network); }
QString AppLocalizationsEl::searchAgainButton() const { return QStringLiteral("Νέα αναζήτηση"); }
QString AppLocalizationsEl::selectPbxHeading() const { return QStringLiteral("Επιλέξτε το PBX που θα χρησιμοποιηθεί:"); }
QString AppLocalizationsEl::sectionYeastarPbx() const { return QStringLiteral("PBX Yeastar"); }
QString AppLocalizationsEl::noKnownPbx() const { return QStringLiteral("Δεν βρέθηκε γνωστό PBX"); }
QString AppLocalizationsEl::sectionOtherYeastar() const { return QStringLiteral("Άλλες συσκευές Yeastar (όχι PBX, π.χ. gateway)"); }
QString AppLocalizationsEl::sectionOtherFtp() const { return QStringLiteral("Άλλες συσκευές με ανοιχτό FTP"); }
QString AppLocalizationsEl::ftpDisabledWarning() const { return QStringLiteral("Το FTP φαίνεται απενεργοποιημένο -- ενεργοποιήστε το στις ρυθμίσεις του PBX ώστε το mobile app να μπορεί να αντλήσει τις ηχογραφήσεις"); }
QString AppLocalizationsEl::deviceAdminPage() const { return QStringLiteral("Σελίδα διαχείρισης συσκευής"); }
QString AppLocalizationsEl::useSelectedButton() const { return QStringLiteral("Χρήση επιλεγμένου"); }
QString AppLocalizationsEl::couldNotOpenBrowser() const { return QStringLiteral("Δεν ήταν δυνατό το άνοιγμα του browser"); }
QString AppLocalizationsEl::ftpTestTitle() const { return QStringLiteral("Δοκιμή σύνδεσης FTP"); }
QString AppLocalizationsEl::ftpTestIntro(const QString& host) const { return QStringLiteral("Εισάγετε τα στοιχεία FTP του PBX για δοκιμή σύνδεσης στο %1").arg(host); }
QString AppLocalizationsEl::ftpUsernameLabel() const { return QStringLiteral("Όνομα χρήστη FTP"); }
QString AppLocalizationsEl::ftpPasswordLabel() const { return QStringLiteral("Κωδικός πρόσβασης FTP"); }
// A promise to the person as much as a hint: any change that stores the FTP password would make
// this text untrue.
QString AppLocalizationsEl::passwordNotStoredNote() const { return QStringLiteral("Ο κωδικός πρόσβασης δεν αποθηκεύεται πουθενά. Θα χρειαστεί να τον καταχωρήσετε ξανά μόνοι σας στην εφαρμογή του κινητού, για λόγους ασφαλείας."); }
QString AppLocalizationsEl::testConnectionButton() const { return QStringLiteral("Δοκιμή σύνδεσης"); }
QString AppLocalizationsEl::connectionSuccessful() const { return QStringLiteral("Η σύνδεση πέτυχε"); }
QString AppLocalizationsEl::searchingRecordings() const { return QStringLiteral("Αναζήτηση καταγεγραμμένων συνομιλιών..."); }
QString AppLocalizationsEl::noRecordingsFound() const { return QStringLiteral("Προσοχή: Δεν βρέθηκαν καθόλου καταγεγραμμένες συνομιλίες."); }
// The count goes in before the path on purpose of order: the path is inserted last, so a percent
// sign in a folder name is never taken for a place to fill. With 12 and "/rec" the text reads
// "Βρέθηκαν 12 ημέρες ... στο path: /rec".
QString AppLocalizationsEl::recordingsFound(int dayCount, const QString& path) const { return QStringLiteral("Βρέθηκαν %1 ημέρες καταγεγραμμένων συνομιλιών στο path: %2").arg(dayCount).arg(path); }
QString AppLocalizationsEl::useTheseDetailsButton() const { return QStringLiteral("Χρήση αυτών των στοιχείων"); }
QString AppLocalizationsEl::connectionFailed(const QString& message) const { return QStringLiteral("Η σύνδεση απέτυχε: %1").arg(message); }
QString AppLocalizationsEl::skipThisStepButton() const { return QStringLiteral("Παράλειψη αυτού του βήματος"); }
QString AppLocalizationsEl::requiredField() const { return QStringLiteral("Υποχρεωτικό πεδίο"); }
QString AppLocalizationsEl::homeHeadline() const { return QStringLiteral("Ρύθμιση αυτού του υπολογιστή ως κόμβο διασύνδεσης PBX"); }
// The system's name is part of the literal and nothing is queried here, so the line is true only
// when the app runs on a Mac.
QString AppLocalizationsEl::detectedOperatingSystem() const { return QStringLiteral("Εντοπίστηκε λειτουργικό σύστημα: macOS"); }
QString AppLocalizationsEl::pbxFoundAt(const QString& host) const { return QStringLiteral("Βρέθηκε PBX στο %1 -- θα συμπεριληφθεί αυτόματα").arg(host); }
QString AppLocalizationsEl::emailLabel() const { return QStringLiteral("Διεύθυνση email"); }
QString AppLocalizationsEl::quorvaneUsername(const QString& username) const { return QStringLiteral("Όνομα χρήστη Quorvane: %1").arg(username); }
QString AppLocalizationsEl::continueButton() const { return QStringLiteral("Συνέχεια"); }
QString AppLocalizationsEl::enterValidEmail() const { return QStringLiteral("Εισάγετε έγκυρη διεύθυνση email"); }
QString AppLocalizationsEl::confirmEmailHeading() const { return QStringLiteral("Επιβεβαιώστε το email σας"); }
// The code length is written out here and in enterSixDigitCode(); a code of another length means
// changing both.
QString AppLocalizationsEl::codeSentTo(const QString& email) const { return QStringLiteral("Στείλαμε 6-ψήφιο κωδικό στο %1. Εισάγετέ τον παρακάτω για να συνεχίσετε.").arg(email); }
QString AppLocalizationsEl::sendingCode() const { return QStringLiteral("Αποστολή κωδικού..."); }
QString AppLocalizationsEl::verificationCodeLabel() const { return QStringLiteral("Κωδικός επιβεβαίωσης"); }
QString AppLocalizationsEl::enterSixDigitCode() const { return QStringLiteral("Εισάγετε τον 6-ψήφιο κωδικό"); }
QString AppLocalizationsEl::verifyButton() const { return QStringLiteral("Επιβεβαίωση"); }
QString AppLocalizationsEl::resendCodeButton() const { return QStringLiteral("Επαναποστολή κωδικού"); }
QString AppLocalizationsEl::newCodeSent() const { return QStringLiteral("Στάλθηκε νέος κωδικός."); }

QString AppLocalizationsEl::existingHeading() const { return QStringLiteral("Αυτό το email είναι ήδη καταχωρημένο"); }
QString AppLocalizationsEl::existingExplanation(const QString& email) const { return QStringLiteral("Έχετε ήδη μια καταχώρηση Quorvane για το %1. Τι θα θέλατε να κάνετε;").arg(email); }
QString AppLocalizationsEl::showExistingQrButton() const { return QStringLiteral("Εμφάνιση υπάρχοντος QR code"); }
QString AppLocalizationsEl::deleteRegistrationButton() const { return QStringLiteral("Διαγραφή της καταχώρησής μου"); }
QString AppLocalizationsEl::deleteDialogTitle() const { return QStringLiteral("Διαγραφή καταχώρησης;"); }
// Names both effects of the deletion, the account and the devices connected to it, and says it
// cannot be undone. deletionCompleteMessage() later confirms the same two effects, so keep them in
// step.
QString AppLocalizationsEl::deleteDialogMessage() const { return QStringLiteral("Αυτό θα αφαιρέσει οριστικά τον λογαριασμό σας από το Quorvane και θα αποσυνδέσει όλες τις συσκευές που είναι συνδεδεμένες σε αυτόν. Δεν αναιρείται."); }
QString AppLocalizationsEl::cancelButton() const { return QStringLiteral("Ακύρωση"); }
QString AppLocalizationsEl::deleteButton() const { return QStringLiteral("Διαγραφή"); }
QString AppLocalizationsEl::deletionCompleteHeading() const { return QStringLiteral("Η καταχώρηση διαγράφηκε"); }
QString AppLocalizationsEl::deletionCompleteMessage(const QString& email) const { return QStringLiteral("Ο λογαριασμός σας στο Quorvane και όλες οι συνδεδεμένες συσκευές αφαιρέθηκαν. Ένα email επιβεβαίωσης στάλθηκε στο %1.").arg(email); }
QString AppLocalizationsEl::okButton() const { return QStringLiteral("Εντάξει"); }
QString AppLocalizationsEl::installDownloading() const { return QStringLiteral("Λήψη του προγράμματος ασφαλούς σύνδεσης (Tailscale)..."); }
// The variant that announces the administrator password; installInstalling() is the same line
// without that notice, for an installation where no prompt is to be expected.
QString AppLocalizationsEl::installInstallingAdmin() const { return QStringLiteral("Εγκατάσταση του προγράμματος ασφαλούς σύνδεσης (Tailscale) -- θα ζητηθεί κωδικός διαχειριστή..."); }
QString AppLocalizationsEl::installInstalling() const { return QStringLiteral("Εγκατάσταση του προγράμματος ασφαλούς σύνδεσης (Tailscale)..."); }
QString AppLocalizationsEl::installWaitingForService() const { return QStringLiteral("Αναμονή έναρξης της υπηρεσίας ασφαλούς σύνδεσης (Tailscale)..."); }
QString AppLocalizationsEl::installConnecting(const QString& server) const { return QStringLiteral("Σύνδεση στο %1...").arg(server); }
// Reports the route as sent, not as working: approval is still awaited at this point. Whether it
// became active is told later by the bridgeRoute texts.
QString AppLocalizationsEl::installAdvertisingRoutes(const QString& route) const { return QStringLiteral("Η διαδρομή %1 στάλθηκε -- αναμένεται αυτόματη έγκριση από το Quorvane.").arg(route); }
QString AppLocalizationsEl::installDone() const { return QStringLiteral("Ολοκληρώθηκε."); }
QString AppLocalizationsEl::installError(const QString& message) const { return QStringLiteral("Σφάλμα: %1").arg(message); }
QString AppLocalizationsEl::preparing() const { return QStringLiteral("Προετοιμασία..."); }
// Quoted by most of the installation advice in failureAdvice(), by approvalThenRetry() and by both
// client conflict texts.
QString AppLocalizationsEl::retryButton() const { return QStringLiteral("Επανάληψη"); }
// A complete sentence that names Quorvane, so alsoKeepAwakePrompt() can follow it; the same holds
// for installPrompt().
QString AppLocalizationsEl::connectPrompt() const { return QStringLiteral("Το Quorvane θέλει να συνδέσει αυτόν τον υπολογιστή στο δίκτυο PBX."); }
QString AppLocalizationsEl::installPrompt() const { return QStringLiteral("Το Quorvane θέλει να εγκαταστήσει το πρόγραμμα ασφαλούς σύνδεσης (Tailscale)."); }
QString AppLocalizationsEl::installClientFound() const { return QStringLiteral("Το πρόγραμμα ασφαλούς σύνδεσης (Tailscale) είναι ήδη εγκατεστημένο -- δεν χρειάζεται λήψη."); }
QString AppLocalizationsEl::installAwaitingApproval() const { return QStringLiteral("Αναμονή για την έγκρισή σας στις Ρυθμίσεις συστήματος..."); }
QString AppLocalizationsEl::approvalTitle() const { return QStringLiteral("Επιτρέψτε το πρόγραμμα ασφαλούς σύνδεσης (Tailscale)"); }
QString AppLocalizationsEl::approvalIntro() const { return QStringLiteral("Το macOS ζητά δύο εγκρίσεις, τη μία μετά την άλλη."); }
// Builds three numbered steps for the settings of the given macOS: two that differ by version and
// a third that is shared. Version 15 and later gets the extensions list under General, 13 and 14
// get Privacy and Security, and anything lower gets the older System Preferences. For example, 14
// fails the first test, passes the second and is sent to Privacy and Security.
QString AppLocalizationsEl::approvalSteps(int macOSMajor) const
{
    // Carries its own "3.", so each branch must supply exactly two steps and end with a line
    // break, or the numbering and the layout no longer fit.
    const QString allow = QStringLiteral("3. Αν το macOS ρωτήσει αν το «Tailscale» μπορεί να προσθέσει διαμορφώσεις VPN, πατήστε «Να επιτρέπεται».");
    // The newest version is tested first. With the test for 13 in front, version 15 would match it
    // as well and get the wrong pane.
    if (macOSMajor >= 15)
        return QStringLiteral("1. Πατήστε «Άνοιγμα Ρυθμίσεων συστήματος» παρακάτω. Ανοίγουν τα Γενικά > Στοιχεία σύνδεσης και επεκτάσεις.\n"
                              "2. Στις Επεκτάσεις, πατήστε το κουμπί πληροφοριών δίπλα στις Επεκτάσεις δικτύου, ενεργοποιήστε το Tailscale, πληκτρολογήστε τον κωδικό διαχειριστή και πατήστε «Τέλος».\n") + allow;
    // Reached only by 13 and 14. The button named in step 1 reads the same as for 15, but the
    // place it is said to open is another, so the code that opens the settings has to follow the
    // same limits.
    if (macOSMajor >= 13)
        return QStringLiteral("1. Πατήστε «Άνοιγμα Ρυθμίσεων συστήματος» παρακάτω. Ανοίγει το Απόρρητο και ασφάλεια.\n"
                              "2. Βρείτε το μήνυμα ότι αποκλείστηκε η φόρτωση λογισμικού συστήματος από την εφαρμογή «Tailscale.app», πατήστε «Να επιτρέπεται» και πληκτρολογήστε τον κωδικό διαχειριστή.\n") + allow;
    // Takes all versions below 13. Step 1 says "Προτιμήσεων" instead of "Ρυθμίσεων", in line with
    // openSystemSettingsButton() for the same number.
    return QStringLiteral("1. Πατήστε «Άνοιγμα Προτιμήσεων συστήματος» παρακάτω. Ανοίγει την Ασφάλεια και απόρρητο > Γενικά.\n"
                          "2. Πατήστε την κλειδαριά, πληκτρολογήστε τον κωδικό διαχειριστή και πατήστε «Να επιτρέπεται» δίπλα στο μήνυμα για το «Tailscale».\n") + allow;
}
// Changes at 13, where macOS renamed System Preferences to System Settings. approvalSteps() and
// vpnConfigurationSteps() quote this label in their first step, so pass the same version number to
// all three.
QString AppLocalizationsEl::openSystemSettingsButton(int macOSMajor) const { return macOSMajor >= 13 ? QStringLiteral("Άνοιγμα Ρυθμίσεων συστήματος") : QStringLiteral("Άνοιγμα Προτιμήσεων συστήματος"); }
// Tells which approval is still missing by pointing back to step 2 of approvalSteps(). It splits
// the versions at the same limits, 15 and 13, so that the place named here is the one named in
// that step. Renumbering the steps there means changing all three texts here.
QString AppLocalizationsEl::approvalAwaitedExtension(int macOSMajor) const
{
    if (macOSMajor >= 15)
        return QStringLiteral("Αναμένεται ακόμη το βήμα 2: η ενεργοποίηση του Tailscale στις Επεκτάσεις δικτύου.");
    // For 13 and 14 the approval is a button beside a message about "Tailscale.app", not a switch
    // in a list, so the person is told which message to look for.
    if (macOSMajor >= 13)
        return QStringLiteral("Αναμένεται ακόμη το βήμα 2: «Να επιτρέπεται» στο μήνυμα για την εφαρμογή «Tailscale.app» στο Απόρρητο και ασφάλεια.");
    return QStringLiteral("Αναμένεται ακόμη το βήμα 2: «Να επιτρέπεται» στην Ασφάλεια και απόρρητο.");
}
// Names the question that macOS asks and the answer to give, not a step number. It needs no
// version, as the shared third step of approvalSteps() has the same wording for all of them.
QString AppLocalizationsEl::approvalAwaitedVpnConfiguration() const { return QStringLiteral("Αναμένεται ακόμη: «Να επιτρέπεται» όταν το macOS ρωτήσει αν το «Tailscale» μπορεί να προσθέσει διαμορφώσεις VPN."); }
QString AppLocalizationsEl::openSettingsFailed() const { return QStringLiteral("Δεν ήταν δυνατό να ανοίξουν οι Ρυθμίσεις συστήματος. Ανοίξτε τις από το μενού Apple."); }
// The order of the actions matters: the client is quit before it is dragged to the Bin, and the
// VPN configuration goes last because it stays behind when the app is removed. Retrying makes
// sense only after all three.
QString AppLocalizationsEl::clientConflictAppStore() const { return QStringLiteral("Στο Mac είναι εγκατεστημένη η έκδοση του Tailscale από το App Store, και το πρόγραμμα ασφαλούς σύνδεσης δεν μπορεί να εγκατασταθεί πάνω της. Για να την αφαιρέσετε: τερματίστε το Tailscale από το εικονίδιό του στη γραμμή μενού, σύρετε το Tailscale από τον φάκελο Εφαρμογές στον Κάδο και αφαιρέστε τη διαμόρφωση VPN που αφήνει πίσω του: στις Ρυθμίσεις συστήματος > VPN, πατήστε το κουμπί πληροφοριών δίπλα στο Tailscale και έπειτα «Αφαίρεση διαμόρφωσης». Μετά πατήστε «Επανάληψη»."); }
// The two brew commands are typed by the person exactly as they stand, so they must not be
// translated or altered. The service is stopped before its package is uninstalled.
QString AppLocalizationsEl::clientConflictDaemon() const { return QStringLiteral("Στο Mac είναι ρυθμισμένη η υπηρεσία ανοιχτού κώδικα του Tailscale (tailscaled, συνήθως εγκατεστημένη με το Homebrew), που δεν μπορεί να λειτουργεί μαζί με το πρόγραμμα ασφαλούς σύνδεσης. Αφαιρέστε την (με το Homebrew: εκτελέστε «brew services stop tailscale» και μετά «brew uninstall tailscale» στο Τερματικό) και πατήστε «Επανάληψη»."); }
QString AppLocalizationsEl::connectedAs(const QString& routerHostname) const { return QStringLiteral("Ο υπολογιστής συνδέθηκε ως %1").arg(routerHostname); }
QString AppLocalizationsEl::scanWithMobileApp() const { return QStringLiteral("Σκανάρετε με το PBX mobile app για αυτόματη σύνδεση"); }
QString AppLocalizationsEl::expiresOn(const QString& date) const { return QStringLiteral("Λήγει: %1").arg(date); }

// Τι να κάνετε στη συνέχεια, και τα λίγα κείμενα γύρω από αυτό.
QString AppLocalizationsEl::failureAdvice(FailureKind kind) const
{
    // There is no default label: a kind without a case of its own drops out of the switch and gets
    // the general text at the end. A new FailureKind therefore still yields advice, but only the
    // general one until it has a case here.
    switch (kind) {
    // Leaves the switch for the general text, the same path as a value that has no case.
    case FailureKind::unknown:
        break;
    // The installation kinds, from here to connectFailed, send the person to the "Επανάληψη"
    // button, so they belong on a screen that shows retryButton(). The FTP kinds further down only
    // say to try again.
    case FailureKind::downloadUnreachable:
        return QStringLiteral("Δεν ήταν δυνατή η σύνδεση με τον διακομιστή λήψης. Ελέγξτε τη σύνδεση του υπολογιστή στο διαδίκτυο και πατήστε «Επανάληψη».");
    // A wrong clock is a common harmless cause: a valid certificate then looks expired or not yet
    // valid. That is why the date and time come first, and the report to support only if it
    // happens again.
    case FailureKind::downloadCertificate:
        return QStringLiteral("Δεν ήταν δυνατό να επιβεβαιωθεί η ταυτότητα του διακομιστή λήψης, γι' αυτό δεν έγινε λήψη. Ελέγξτε ότι η ημερομηνία και η ώρα του υπολογιστή είναι σωστές και πατήστε «Επανάληψη». Αν συμβεί ξανά, στείλτε τις λεπτομέρειες με την «Αντιγραφή λεπτομερειών».");
    // Unlike downloadUnreachable, the download had begun, so the text speaks of a slow or broken
    // connection and not of a server that cannot be reached.
    case FailureKind::downloadStalled:
        return QStringLiteral("Η λήψη σταμάτησε πριν ολοκληρωθεί: η σύνδεση στο διαδίκτυο είναι πολύ αργή ή διακόπηκε. Ελέγξτε τη και πατήστε «Επανάληψη».");
    // Here the fault lies with the server, so the advice is to wait a few minutes; checking the
    // computer's own connection would not help.
    case FailureKind::downloadServer:
        return QStringLiteral("Ο διακομιστής λήψης δεν απαντά όπως θα έπρεπε. Δοκιμάστε ξανά σε λίγα λεπτά με την «Επανάληψη».");
    case FailureKind::diskWrite:
        return QStringLiteral("Το Quorvane δεν μπόρεσε να αποθηκεύσει ένα αρχείο σε αυτόν τον υπολογιστή. Βεβαιωθείτε ότι υπάρχει ελεύθερος χώρος στον δίσκο και πατήστε «Επανάληψη».");
    // Says that nothing was installed and that a retry downloads anew. Both have to hold in the
    // code that reports this kind: the check comes before the installation, and the rejected file
    // is not used again.
    case FailureKind::packageRejected:
        return QStringLiteral("Το πρόγραμμα που λήφθηκε δεν πέρασε τον έλεγχο ασφαλείας, γι' αυτό δεν εγκαταστάθηκε τίποτα. Πατήστε «Επανάληψη» για νέα λήψη. Αν συμβεί ξανά, στείλτε τις λεπτομέρειες με την «Αντιγραφή λεπτομερειών».");
    // States that nothing was changed, so this kind fits only a prompt that was dismissed before
    // any step that needs the password had run.
    case FailureKind::passwordCancelled:
        return QStringLiteral("Δεν δόθηκε ο κωδικός διαχειριστή, γι' αυτό δεν άλλαξε τίποτα. Πατήστε «Επανάληψη» και πληκτρολογήστε τον κωδικό όταν τον ζητήσει το macOS.");
    case FailureKind::installFailed:
        return QStringLiteral("Το macOS δεν μπόρεσε να εγκαταστήσει το πρόγραμμα ασφαλούς σύνδεσης. Πατήστε «Επανάληψη». Αν συμβεί ξανά, στείλτε τις λεπτομέρειες με την «Αντιγραφή λεπτομερειών».");
    // Opening the client once by hand comes before the retry, which can then find it running.
    case FailureKind::appStartFailed:
        return QStringLiteral("Το πρόγραμμα ασφαλούς σύνδεσης (Tailscale) δεν ξεκίνησε. Ανοίξτε μία φορά το Tailscale από τον φάκελο Εφαρμογές και πατήστε «Επανάληψη».");
    // Refers to the steps below it, so approvalSteps() has to be shown under this advice. The
    // closing line that fits is approvalThenRetry(), because the wait is over.
    case FailureKind::approvalTimedOut:
        return QStringLiteral("Η αναμονή για την έγκρισή σας έληξε. Δώστε τις εγκρίσεις όπως περιγράφουν τα παρακάτω βήματα και πατήστε «Επανάληψη».");
    // Also refers to steps below it, but to those of vpnConfigurationSteps(): the extension steps
    // of approvalSteps() would lead to the wrong pane.
    case FailureKind::vpnConfigurationRefused:
        return QStringLiteral("Το macOS δεν επέτρεψε τη διαμόρφωση VPN του προγράμματος ασφαλούς σύνδεσης. Ακολουθήστε τα παρακάτω βήματα και πατήστε «Επανάληψη».");
    // The one kind that the person cannot clear alone, since support gives the approval. The
    // details are therefore sent first, and the retry comes only once support has approved the
    // computer.
    case FailureKind::needsMachineAuth:
        return QStringLiteral("Ο διακομιστής της ασφαλούς σύνδεσης δεν έχει εγκρίνει ακόμη αυτόν τον υπολογιστή· την έγκριση τη δίνει η υποστήριξη του Quorvane. Στείλτε τους τις λεπτομέρειες με την «Αντιγραφή λεπτομερειών» και, μόλις τον εγκρίνουν, πατήστε «Επανάληψη».");
    case FailureKind::connectFailed:
        return QStringLiteral("Δεν ήταν δυνατό να γίνει η ασφαλής σύνδεση. Ελέγξτε τη σύνδεση του υπολογιστή στο διαδίκτυο και πατήστε «Επανάληψη». Αν συμβεί ξανά, στείλτε τις λεπτομέρειες με την «Αντιγραφή λεπτομερειών».");
    // No answer at this address and port, so the checks are power, the FTP setting and the port.
    // In ftpLoginRefused the server did answer, and only the user name and password are left to
    // check.
    case FailureKind::ftpUnreachable:
        return QStringLiteral("Το PBX δεν απάντησε σε αυτή τη διεύθυνση και θύρα. Ελέγξτε ότι το PBX είναι αναμμένο, ότι το FTP είναι ενεργοποιημένο στις ρυθμίσεις του και ότι η θύρα είναι σωστή, και δοκιμάστε ξανά.");
    case FailureKind::ftpLoginRefused:
        return QStringLiteral("Το PBX δεν δέχτηκε το όνομα χρήστη ή τον κωδικό πρόσβασης. Ελέγξτε τα στις ρυθμίσεις FTP του PBX και δοκιμάστε ξανά.");
    // The server is reachable but taken up by other connections, so waiting is the remedy and no
    // setting needs changing.
    case FailureKind::ftpBusy:
        return QStringLiteral("Ο διακομιστής FTP του PBX είναι απασχολημένος με άλλες συνδέσεις. Περιμένετε ένα λεπτό και δοκιμάστε ξανά.");
    case FailureKind::ftpNoAnswer:
        return QStringLiteral("Ο διακομιστής FTP του PBX δεν απάντησε όπως αναμενόταν. Δοκιμάστε ξανά σε λίγο. Αν συμβεί ξανά, ελέγξτε ότι το FTP είναι ενεργοποιημένο στις ρυθμίσεις του PBX.");
    }
    // Reached by FailureKind::unknown and by any value without a case, so the method never returns
    // an empty text.
    return QStringLiteral("Κάτι πήγε στραβά και το Quorvane δεν μπορεί να το εξηγήσει. Δοκιμάστε ξανά. Αν συμβεί πάλι, στείλτε τις λεπτομέρειες στην υποστήριξη με την «Αντιγραφή λεπτομερειών».");
}
QString AppLocalizationsEl::stepDone() const { return QStringLiteral("ολοκληρώθηκε"); }
QString AppLocalizationsEl::stepRunning() const { return QStringLiteral("σε εξέλιξη"); }
QString AppLocalizationsEl::stepFailed() const { return QStringLiteral("απέτυχε"); }
// For the time while the run still waits for the approval. approvalThenRetry() says the opposite,
// that nobody is waiting any more, so only one of the two may be on screen and it has to change
// when the wait runs out.
QString AppLocalizationsEl::approvalGoesOn() const { return QStringLiteral("Το Quorvane συνεχίζει μόνο του μόλις το κάνετε."); }
QString AppLocalizationsEl::approvalThenRetry() const { return QStringLiteral("Το Quorvane δεν περιμένει πια: μόλις το κάνετε, πατήστε «Επανάληψη»."); }
// The quoted error stays in English because that is how the message itself reads; translated, the
// person could not match the two.
QString AppLocalizationsEl::vpnConfigurationIntro() const { return QStringLiteral("Το macOS δεν έχει επιτρέψει τη διαμόρφωση VPN του Tailscale («Failed to save preferences»). Αυτό γίνεται στις ρυθμίσεις VPN."); }
// Two sets of steps are enough here, since 15 and later are given the same VPN pane as 13 and 14;
// approvalSteps() needs three. Each set ends with the configuration that an earlier App Store
// client may have left behind, which has to be removed separately.
QString AppLocalizationsEl::vpnConfigurationSteps(int macOSMajor) const
{
    if (macOSMajor >= 13)
        return QStringLiteral("1. Πατήστε «Άνοιγμα Ρυθμίσεων συστήματος» παρακάτω. Ανοίγει το VPN.\n"
                              "2. Αν εμφανίζεται εκεί το Tailscale, ενεργοποιήστε το. Αν το macOS ρωτήσει αν το «Tailscale» μπορεί να προσθέσει διαμορφώσεις VPN, πατήστε «Να επιτρέπεται».\n"
                              "3. Αν στο Mac υπήρχε παλιότερα το Tailscale από το App Store, μπορεί να έχει μείνει η διαμόρφωσή του: πατήστε το κουμπί πληροφοριών δίπλα σε εκείνη την καταχώριση και έπειτα «Αφαίρεση διαμόρφωσης».");
    // Below 13 the steps lead to the Network pane. The old entry is removed there with the minus
    // button, and the change takes effect only with "Εφαρμογή", hence the extra click that the
    // newer steps do not have.
    return QStringLiteral("1. Πατήστε «Άνοιγμα Προτιμήσεων συστήματος» παρακάτω. Ανοίγει το Δίκτυο.\n"
                          "2. Αν το macOS ρωτήσει αν το «Tailscale» μπορεί να προσθέσει διαμορφώσεις VPN, πατήστε «Να επιτρέπεται».\n"
                          "3. Αν στο Mac υπήρχε παλιότερα το Tailscale από το App Store, μπορεί να έχει μείνει η διαμόρφωσή του: επιλέξτε εκείνη την καταχώριση στη λίστα, πατήστε το κουμπί μείον και έπειτα «Εφαρμογή».");
}
QString AppLocalizationsEl::qrCodeName() const { return QStringLiteral("Κωδικός QR για το PBX mobile app: σκανάρετέ τον για να συνδεθεί το κινητό"); }

// Builds the line from left to right and leaves out what is not known. With "12,4 MB", "48 MB",
// "2,1 MB/s" and 20 it gives "12,4 MB από 48 MB · 2,1 MB/s · απομένουν περίπου 20 δευτ."; with an
// empty total, an empty rate and no time it is just "12,4 MB". Each later part brings its own
// separator, so no dot is left hanging when one is missing.
QString AppLocalizationsEl::downloadProgress(const QString& received, const QString& total, const QString& rate, std::optional<qint64> secondsLeft) const
{
    QString line = total.isEmpty() ? received : QStringLiteral("%1 από %2").arg(received, total);
    if (!rate.isEmpty())
        line += QStringLiteral(" · ") + rate;
    // The test is whether a value is present, so 0 seconds is still shown. Below 120 the seconds
    // are written as they are; from 120 on, adding 30 before the division rounds to the nearest
    // minute: 149 gives 2, 150 gives 3. Since 120 already gives 2, the minutes are never 1 and the
    // plural word always fits.
    if (secondsLeft)
        line += *secondsLeft >= 120 ? QStringLiteral(" · απομένουν περίπου %1 λεπτά").arg((*secondsLeft + 30) / 60)
                                    : QStringLiteral(" · απομένουν περίπου %1 δευτ.").arg(*secondsLeft);
    return line;
}


// What keeps the bridge up
QString AppLocalizationsEl::bridgeTitle() const { return QStringLiteral("Τι κρατά τη σύνδεση ενεργή"); }
QString AppLocalizationsEl::bridgeChecking() const { return QStringLiteral("Έλεγχος του τι κρατά τη σύνδεση ενεργή..."); }
// The three state words are told apart by what is known: fine, needs action, or could not be
// checked. A check that failed to run belongs to the last one and must not be shown as a problem
// found.
QString AppLocalizationsEl::bridgeStateDone() const { return QStringLiteral("Εντάξει"); }
QString AppLocalizationsEl::bridgeStateNeedsAttention() const { return QStringLiteral("Χρειάζεται προσοχή"); }
QString AppLocalizationsEl::bridgeStateUnknown() const { return QStringLiteral("Δεν ήταν δυνατός ο έλεγχος"); }
QString AppLocalizationsEl::bridgeRouteChecking(const QString& route) const { return QStringLiteral("Έλεγχος ότι η διαδρομή %1 είναι ενεργή...").arg(route); }
QString AppLocalizationsEl::bridgeRouteLive(const QString& route) const { return QStringLiteral("Η διαδρομή προς το δίκτυο του γραφείου %1 είναι ενεργή.").arg(route); }
// The first sentence is the same as in bridgeRouteNotYetCheckAgain(), but this one promises a new
// check every few seconds. Use it only while such checks are running; once they stop, the other
// text asks the person to press the button.
QString AppLocalizationsEl::bridgeRouteNotYet(const QString& route) const { return QStringLiteral("Η διαδρομή %1 δεν έχει εγκριθεί ακόμη: το κινητό θα συνδέεται, αλλά δεν θα φτάνει στο PBX. Το Quorvane ελέγχει ξανά κάθε λίγα δευτερόλεπτα.").arg(route); }
// Quotes the label of checkAgainButton(), so that button has to be on the screen with it.
QString AppLocalizationsEl::bridgeRouteNotYetCheckAgain(const QString& route) const { return QStringLiteral("Η διαδρομή %1 δεν έχει εγκριθεί ακόμη: το κινητό θα συνδέεται, αλλά δεν θα φτάνει στο PBX. Πατήστε «Έλεγχος ξανά» σε λίγα λεπτά.").arg(route); }
QString AppLocalizationsEl::bridgeRouteUnknown(const QString& route) const { return QStringLiteral("Δεν ήταν δυνατό να ελεγχθεί αν η διαδρομή %1 είναι ενεργή.").arg(route); }
QString AppLocalizationsEl::bridgePbxAnswers(const QString& host, int port) const { return QStringLiteral("Το PBX στη διεύθυνση %1 απαντά στη θύρα %2 από αυτόν τον Mac.").arg(host).arg(port); }
QString AppLocalizationsEl::bridgePbxSilent(const QString& host, int port) const { return QStringLiteral("Το PBX στη διεύθυνση %1 δεν απαντά στη θύρα %2 από αυτόν τον Mac, άρα δεν θα το φτάνει ούτε το κινητό. Ελέγξτε ότι το PBX είναι αναμμένο και στο ίδιο δίκτυο.").arg(host).arg(port); }
QString AppLocalizationsEl::bridgeSleepNever() const { return QStringLiteral("Αυτός ο Mac δεν πέφτει σε αναστολή όσο είναι στην πρίζα."); }
// One minute needs its own wording, because Greek has a different word for a single minute. The
// brackets around the choice are needed: + binds tighter than ?:, so without them the second half
// would be added to the plural text alone and lost for 1. A Mac that does not sleep is served by
// bridgeSleepNever(), so this text is meant for 1 and up. The second half quotes
// keepAwakeButton().
QString AppLocalizationsEl::bridgeSleepAfter(int minutes) const { return (minutes == 1 ? QStringLiteral("Αυτός ο Mac πέφτει σε αναστολή μετά από 1 λεπτό χωρίς χρήση") : QStringLiteral("Αυτός ο Mac πέφτει σε αναστολή μετά από %1 λεπτά χωρίς χρήση").arg(minutes)) + QStringLiteral("· τότε το κινητό δεν φτάνει στο PBX. Το «Να μένει ξύπνιος ο Mac» τον ρυθμίζει να μην πέφτει ποτέ σε αναστολή όσο είναι στην πρίζα (η οθόνη σβήνει κανονικά)."); }
QString AppLocalizationsEl::bridgeSleepUnknown() const { return QStringLiteral("Δεν ήταν δυνατό να ελεγχθεί αν αυτός ο Mac πέφτει σε αναστολή."); }
QString AppLocalizationsEl::bridgePowerDesktop() const { return QStringLiteral("Αυτός ο Mac τροφοδοτείται από την πρίζα."); }
// Power alone is not enough for a laptop, since closing the lid puts it to sleep; the text
// therefore asks for both the adapter and an open lid.
QString AppLocalizationsEl::bridgePowerLaptopOnAdapter() const { return QStringLiteral("Αυτός ο Mac είναι φορητός: κρατήστε τον στην πρίζα με το καπάκι ανοιχτό· με κλειστό καπάκι πέφτει σε αναστολή."); }
QString AppLocalizationsEl::bridgePowerLaptopOnBattery() const { return QStringLiteral("Αυτός ο Mac λειτουργεί με μπαταρία: συνδέστε τον στην πρίζα και κρατήστε το καπάκι ανοιχτό, αλλιώς θα πέσει σε αναστολή ή θα αδειάσει η μπαταρία και το κινητό θα χάσει το PBX."); }
QString AppLocalizationsEl::bridgePowerUnknown() const { return QStringLiteral("Δεν ήταν δυνατό να ελεγχθεί πώς τροφοδοτείται αυτός ο Mac."); }
// With FileVault on, the disk stays locked after a restart until somebody enters a password, so a
// power cut keeps the bridge down until then. The advice against logging out is repeated in
// bridgeLoginStay() and bridgeLoginUnknown(), so each of the three is complete and only one is to
// be shown.
QString AppLocalizationsEl::bridgeLoginFileVault() const { return QStringLiteral("Το FileVault είναι ενεργό: μετά από διακοπή ρεύματος κάποιος πρέπει να συνδεθεί στον λογαριασμό του σε αυτόν τον Mac, για να φτάσει το κινητό στο PBX. Μην αποσυνδέεστε από τον λογαριασμό σας: το κλείδωμα της οθόνης δεν πειράζει, η αποσύνδεση όμως διακόπτει τη σύνδεση."); }
QString AppLocalizationsEl::bridgeLoginStay() const { return QStringLiteral("Μην αποσυνδέεστε από τον λογαριασμό σας σε αυτόν τον Mac: το κλείδωμα της οθόνης δεν πειράζει, η αποσύνδεση όμως διακόπτει τη σύνδεση."); }
// Keeps the advice that applies with or without FileVault, so a failed check still leaves the
// person with something to do.
QString AppLocalizationsEl::bridgeLoginUnknown() const { return QStringLiteral("Δεν ήταν δυνατό να ελεγχθεί αν το FileVault είναι ενεργό. Μην αποσυνδέεστε από τον λογαριασμό σας σε αυτόν τον Mac: το κλείδωμα της οθόνης δεν πειράζει, η αποσύνδεση όμως διακόπτει τη σύνδεση."); }
QString AppLocalizationsEl::bridgeKeyNoExpiry() const { return QStringLiteral("Το κλειδί της σύνδεσης δεν λήγει."); }
// For a date still to come; bridgeKeyExpired() is the same message for a date that has passed. The
// caller has to compare the date with today, as no check is made here.
QString AppLocalizationsEl::bridgeKeyExpires(const QString& date) const { return QStringLiteral("Το κλειδί της σύνδεσης λήγει στις %1: από τότε το κινητό δεν θα φτάνει στο PBX, μέχρι να γίνει ξανά αυτή η εγκατάσταση.").arg(date); }
QString AppLocalizationsEl::bridgeKeyExpired(const QString& date) const { return QStringLiteral("Το κλειδί της σύνδεσης έληξε στις %1: το κινητό δεν φτάνει στο PBX, μέχρι να γίνει ξανά αυτή η εγκατάσταση.").arg(date); }
QString AppLocalizationsEl::bridgeKeyUnknown() const { return QStringLiteral("Δεν ήταν δυνατό να ελεγχθεί πότε λήγει το κλειδί της σύνδεσης."); }
// When the home router uses the same addresses as the office, the phone treats the PBX address as
// a device on its own Wi-Fi and does not send it through the bridge. On mobile data there is no
// such local network, so the route works.
QString AppLocalizationsEl::bridgeHomeRange(const QString& range) const { return QStringLiteral("Το δίκτυο του γραφείου %1 έχει τις διευθύνσεις που έχουν και πολλοί οικιακοί router: ένα κινητό στο σπίτι, σε τέτοιο Wi-Fi, φτάνει στο PBX μόνο με δεδομένα κινητής.").arg(range); }
QString AppLocalizationsEl::bridgeClose() const { return QStringLiteral("Μπορείτε τώρα να κλείσετε το Quorvane· η σύνδεση δεν το χρειάζεται."); }
// Quoted in bridgeSleepAfter(), where the label explains what the button does.
QString AppLocalizationsEl::keepAwakeButton() const { return QStringLiteral("Να μένει ξύπνιος ο Mac"); }
QString AppLocalizationsEl::checkAgainButton() const { return QStringLiteral("Έλεγχος ξανά"); }
QString AppLocalizationsEl::keepAwakeFailed(const QString& message) const { return QStringLiteral("Δεν ήταν δυνατό να μείνει ξύπνιος ο Mac: %1").arg(message); }
QString AppLocalizationsEl::keepAwakeOffer() const { return QStringLiteral("Να μένει επίσης ξύπνιος αυτός ο Mac όσο είναι στην πρίζα (συνιστάται)"); }
// The flag adds the promise to start again after a power cut, and has to match what the command
// behind the prompt really sets. Both versions are whole sentences, not pieces joined together, so
// each can be reworded alone.
QString AppLocalizationsEl::keepAwakePrompt(bool autorestart) const { return autorestart ? QStringLiteral("Το Quorvane θέλει να ρυθμίσει αυτόν τον Mac να μην πέφτει ποτέ σε αναστολή όσο είναι στην πρίζα και να ξεκινά ξανά μετά από διακοπή ρεύματος.") : QStringLiteral("Το Quorvane θέλει να ρυθμίσει αυτόν τον Mac να μην πέφτει ποτέ σε αναστολή όσο είναι στην πρίζα."); }
// Begins with "Θα ρυθμίσει επίσης" and names no subject, so it has to follow a sentence that does,
// such as installPrompt() or connectPrompt(). On its own, keepAwakePrompt() is the one to use.
QString AppLocalizationsEl::alsoKeepAwakePrompt(bool autorestart) const { return autorestart ? QStringLiteral("Θα ρυθμίσει επίσης αυτόν τον Mac να μην πέφτει ποτέ σε αναστολή όσο είναι στην πρίζα και να ξεκινά ξανά μετά από διακοπή ρεύματος.") : QStringLiteral("Θα ρυθμίσει επίσης αυτόν τον Mac να μην πέφτει ποτέ σε αναστολή όσο είναι στην πρίζα."); }

// A later start: the bridge set up before, found on the first screen and checked on its own screen
QString AppLocalizationsEl::existingBridgeLine(const QString& network) const { return QStringLiteral("Αυτός ο Mac συνδέει ήδη το δίκτυο του γραφείου %1.").arg(network); }
// Says only that the client is installed and not running. It names no office network, unlike
// existingBridgeLine(), which takes the network as a known fact.
QString AppLocalizationsEl::existingClientNotRunningLine() const { return QStringLiteral("Το Tailscale είναι εγκατεστημένο σε αυτόν τον Mac, αλλά δεν εκτελείται."); }
QString AppLocalizationsEl::checkConnectionButton() const { return QStringLiteral("Έλεγχος σύνδεσης"); }
QString AppLocalizationsEl::bridgeCheckTitle() const { return QStringLiteral("Η σύνδεση με το γραφείο"); }
// Gives both reasons why the client can be down: somebody quit it, or the Mac restarted and nobody
// has logged in yet.
QString AppLocalizationsEl::bridgeAppNotRunning() const { return QStringLiteral("Το Tailscale δεν εκτελείται σε αυτόν τον Mac, οπότε το κινητό δεν μπορεί να συνδεθεί με το PBX. Σταματά όταν κάποιος το τερματίσει, και μετά από επανεκκίνηση ξεκινά μόνο όταν κάποιος συνδεθεί στον Mac με τον λογαριασμό του."); }
QString AppLocalizationsEl::startTailscaleButton() const { return QStringLiteral("Εκκίνηση του Tailscale"); }
QString AppLocalizationsEl::bridgeStarting() const { return QStringLiteral("Το Tailscale ξεκινά\u2026"); }
QString AppLocalizationsEl::bridgeStartFailed(const QString& error) const { return QStringLiteral("Το Tailscale δεν ξεκίνησε: %1").arg(error); }
QString AppLocalizationsEl::bridgeRunning() const { return QStringLiteral("Το Tailscale εκτελείται και είναι συνδεδεμένο."); }
// A new set-up is the cure here, and it has to use the same e-mail address. bridgeTurnedOff() is
// the milder case, where one click in the client's menu is enough.
QString AppLocalizationsEl::bridgeLoggedOut() const { return QStringLiteral("Αυτός ο Mac έχει αποσυνδεθεί από την ασφαλή σύνδεση, για παράδειγμα επειδή έληξε το κλειδί του, οπότε το κινητό δεν μπορεί να συνδεθεί με το PBX. Μια νέα εγκατάσταση με την ίδια διεύθυνση e-mail τον συνδέει ξανά."); }
// "Connect" is left in English because it names an item in the client's own menu.
QString AppLocalizationsEl::bridgeTurnedOff() const { return QStringLiteral("Η ασφαλής σύνδεση είναι απενεργοποιημένη σε αυτόν τον Mac, οπότε το κινητό δεν μπορεί να συνδεθεί με το PBX. Ενεργοποιήστε τη: κάντε κλικ στο εικονίδιο του Tailscale στη γραμμή μενού και μετά στο Connect."); }
// Covers the states that have no text of their own. The state is put in brackets just as it is
// passed in, without translation, and waiting a minute is advised before a new set-up.
QString AppLocalizationsEl::bridgeNotConnected(const QString& state) const { return QStringLiteral("Η ασφαλής σύνδεση δεν είναι συνδεδεμένη σε αυτόν τον Mac (%1), οπότε το κινητό δεν μπορεί να συνδεθεί με το PBX. Ελέγξτε ξανά σε ένα λεπτό· αν μείνει έτσι, μια νέα εγκατάσταση με την ίδια διεύθυνση e-mail τον συνδέει ξανά.").arg(state); }
QString AppLocalizationsEl::bridgeOnOfficeNetwork(const QString& office) const { return QStringLiteral("Αυτός ο Mac είναι στο δίκτυο του γραφείου %1.").arg(office); }
QString AppLocalizationsEl::bridgeMoved(const QString& current, const QString& office) const { return QStringLiteral("Αυτός ο Mac είναι τώρα στο δίκτυο %1 και όχι στο δίκτυο του γραφείου %2 που συνδέει για το κινητό, οπότε το κινητό δεν μπορεί να συνδεθεί με το PBX. Συνδέστε ξανά τον Mac στο δίκτυο του γραφείου· αν μείνει σε αυτό το δίκτυο, μια νέα εγκατάσταση μεταφέρει τη σύνδεση εδώ.").arg(current, office); }
// Takes the office only, as there is no present network to name; bridgeMoved() is for a Mac that
// is on a different one.
QString AppLocalizationsEl::bridgeNoNetwork(const QString& office) const { return QStringLiteral("Αυτός ο Mac δεν είναι τώρα σε κανένα τοπικό δίκτυο, οπότε το κινητό δεν μπορεί να συνδεθεί με το δίκτυο του γραφείου %1. Συνδέστε τον Mac στο δίκτυο του γραφείου.").arg(office); }
// The client is there but connects no office network, while bridgeClientGone() means that it is no
// longer installed. Both send the person back to the choice of PBX model, so the screen needs a
// way back.
QString AppLocalizationsEl::bridgeNoOffice() const { return QStringLiteral("Το Tailscale σε αυτόν τον Mac δεν συνδέει κανένα δίκτυο γραφείου. Για να συνδέσετε ένα, επιστρέψτε και επιλέξτε το μοντέλο PBX σας."); }
QString AppLocalizationsEl::bridgeClientGone() const { return QStringLiteral("Το Tailscale δεν είναι πια εγκατεστημένο σε αυτόν τον Mac. Μια νέα εγκατάσταση το εγκαθιστά ξανά: επιστρέψτε και επιλέξτε το μοντέλο PBX σας."); }
// The check itself failed, so no claim is made about where the Mac is; bridgeNoNetwork() is for a
// check that worked and found none.
QString AppLocalizationsEl::bridgeNetworkUnknown() const { return QStringLiteral("Δεν ήταν δυνατό να ελεγχθούν τα δίκτυα στα οποία είναι αυτός ο Mac."); }

} // namespace quorvane
