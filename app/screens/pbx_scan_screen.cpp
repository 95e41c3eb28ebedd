/*
 * Searches a local network for a PBX, lists what it finds, and pops a PbxScanOutcome once a
 * finding has been through PbxFtpTestScreen or the person skips. One State drives the screen:
 * setState() changes it, currentRow() picks which of six boxes it calls for, and render() shows
 * and fills that box. runScan() detects the networks, picks one, scans it and ends in findings, an
 * empty result, an error or the LAN guidance; from the guidance a timer drives quietRetry(), which
 * starts runScan() again. Progress takes its own way through setProgress(), which limits the
 * redraws. The coroutines check after a wait that the screen still exists and shows before they go
 * on.
 */
#include "app/screens/pbx_scan_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/models/pbx_scan_outcome.h"
#include "app/screens/pbx_ftp_test_screen.h"
#include "app/screens/support_details.h"
#include "app/services/pbx_scanner.h"
#include "app/utils/support_report.h"
#include "toolkit/accessibility.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace quorvane {

using namespace std::chrono_literals;
using toolkit::ButtonKind;
using toolkit::makeButton;
using toolkit::makeLabel;
using toolkit::theme::Icon;

namespace {

// Stands in when the port field holds no number at all, and equals the text the field starts with.
constexpr int defaultFtpPort = 21;

// Returns the box and hands its layout out through the second argument. The constructor passes the
// same pointer for box after box, so a box must be filled before the next one is made.
QWidget* makeBox(QWidget* parent, QVBoxLayout** layout)
{
    auto* box = new QWidget(parent);
    *layout = new QVBoxLayout(box);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(16);
    return box;
}

// Sets the property without renewing the style, so it is meant for labels just made, which have
// not been shown yet.
void setTone(QLabel* label, const char* tone)
{
    label->setProperty("tone", QLatin1String(tone));
}

// A failure's text: red, and read out as an alert when it shows.
toolkit::TextLabel* makeAlertLabel(QWidget* parent, const QString& name)
{
    toolkit::TextLabel* label = makeLabel(QString(), parent);
    label->setObjectName(name);
    setTone(label, "error");
    toolkit::setAlert(label, true);
    return label;
}

// For the technically minded, in a tool tip: "192.168.1.0/24, en0".
QString networkDetail(const LocalSubnet& subnet)
{
    return subnet.cidr + QStringLiteral(", ") + subnet.interfaceName;
}

// An address of the network that is not this computer's: the one a quiet retry connects to.
QString neighbourOf(const LocalSubnet& subnet)
{
    const QString prefix = subnet.cidr.left(subnet.cidr.lastIndexOf(QLatin1Char('.')) + 1);
    const QString first = prefix + QStringLiteral("1");
    return first == subnet.address ? prefix + QStringLiteral("2") : first;
}

// The radio button of a finding. Enter chooses it, as Space does; the arrow keys move through the
// group, and Tab stops only at the chosen one.
class ResultRadio final : public QRadioButton
{
public:
    using QRadioButton::QRadioButton;

protected:
    // click() rather than setChecked(), because only a click makes the button group report the
    // choice to the screen. Key_Enter is the one on the keypad.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QRadioButton::keyPressEvent(event);
    }
};

// One finding. A click anywhere on the row chooses it, not only on the radio circle and its text.
class ResultTile final : public QFrame
{
    Q_DISABLE_COPY_MOVE(ResultTile)

public:
    // The radio's text is the bare host, and the screen relies on it: a click reads the chosen
    // host from there, and updateSelection() finds the chosen row by it.
    explicit ResultTile(const QString& host, QWidget* parent) : QFrame(parent), m_radio(new ResultRadio(host, this))
    {
        setObjectName(QStringLiteral("tile:") + host);
        m_radio->setObjectName(QStringLiteral("radio:") + host);
    }

    QRadioButton* radio() const { return m_radio; }

protected:
    // Returning without the base class leaves the event accepted, so this row also receives the
    // release that belongs to the press. Other buttons go the usual way.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return QFrame::mousePressEvent(event);
        m_pressed = true;
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return QFrame::mouseReleaseEvent(event);
        // Takes the press and clears it in one step. As with a button, dragging off the row before
        // letting go chooses nothing, and a release without a press here does nothing either.
        if (std::exchange(m_pressed, false) && rect().contains(event->position().toPoint()))
            m_radio->click();
    }

private:
    QRadioButton* m_radio;
    bool m_pressed = false;
};

} // namespace

// A network as people know it: "Wi-Fi (192.168.1.x)". The interface's own name only when the
// system has no better one.
QString networkText(const AppLocalizations& l10n, const LocalSubnet& subnet)
{
    // The system's name comes first. Without one, Wi-Fi and Ethernet get a translated word, and
    // other kinds fall back to the interface name.
    QString kind = subnet.displayName;
    if (kind.isEmpty())
        kind = subnet.kind == InterfaceKind::wifi       ? l10n.wifiKind()
               : subnet.kind == InterfaceKind::ethernet ? l10n.ethernetKind()
                                                        : subnet.interfaceName;
    return l10n.networkName(kind, subnetRange(subnet.cidr));
}

// Builds the six boxes once, under each other in one column; render() then keeps a single one
// visible. Texts that depend on the language stay empty here and come from render().
PbxScanScreen::PbxScanScreen(AppServices services, QWidget* parent) : Screen(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("pbxScanScreen"));
    auto* body = new toolkit::ScrollColumn(420, this);
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();
    QVBoxLayout* box = nullptr;

    // Configuring
    m_configuring = makeBox(content, &box);
    m_instruction = makeLabel(QString(), m_configuring);
    m_instruction->setObjectName(QStringLiteral("instruction"));
    QFont bold = m_instruction->font();
    bold.setBold(true);
    m_instruction->setFont(bold);
    m_prepButton = makeButton(ButtonKind::Tonal, QString(), m_configuring);
    m_prepButton->setObjectName(QStringLiteral("prepInstructions"));
    m_prepButton->setIcon(toolkit::theme::icon(Icon::Info, toolkit::theme::color::onSecondaryContainer));
    // Which network: one line, or a choice when the computer is on several.
    m_networkLabel = makeLabel(QStringLiteral("small"), m_configuring, Qt::AlignLeft);
    m_networkValue = makeLabel(QString(), m_configuring, Qt::AlignLeft);
    m_networkValue->setObjectName(QStringLiteral("searchNetwork"));
    m_networkValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_networkChoice = new QComboBox(m_configuring);
    m_networkChoice->setObjectName(QStringLiteral("searchNetworkChoice"));
    m_networkLabel->setBuddy(m_networkChoice);
    m_portLabel = makeLabel(QStringLiteral("small"), m_configuring, Qt::AlignLeft);
    m_portField = new QLineEdit(QStringLiteral("21"), m_configuring);
    m_portField->setObjectName(QStringLiteral("ftpPort"));
    // Only a hint for on-screen keyboards. It does not restrict what is typed or pasted, so
    // ftpPortValue() has to cope with any text.
    m_portField->setInputMethodHints(Qt::ImhDigitsOnly);
    m_portLabel->setBuddy(m_portField);
    m_startButton = makeButton(ButtonKind::Filled, QString(), m_configuring);
    m_startButton->setObjectName(QStringLiteral("startSearch"));
    m_skipConfiguring = makeButton(ButtonKind::Text, QString(), m_configuring);
    m_skipConfiguring->setObjectName(QStringLiteral("skip"));
    box->addWidget(m_instruction);
    box->addWidget(m_prepButton);
    auto* networkBox = new QVBoxLayout;
    networkBox->setSpacing(4);
    networkBox->addWidget(m_networkLabel);
    networkBox->addWidget(m_networkValue);
    networkBox->addWidget(m_networkChoice);
    box->addLayout(networkBox);
    auto* portBox = new QVBoxLayout;
    portBox->setSpacing(4);
    portBox->addWidget(m_portLabel);
    portBox->addWidget(m_portField);
    box->addLayout(portBox);
    box->addWidget(m_startButton);
    box->addWidget(m_skipConfiguring);

    // Scanning
    m_scanning = makeBox(content, &box);
    m_progress = new QProgressBar(m_scanning);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_status = makeLabel(QString(), m_scanning);
    m_status->setObjectName(QStringLiteral("status"));
    box->addWidget(m_progress);
    box->addWidget(m_status);

    // The system blocks the LAN
    // Guidance, not an error: normal text, read from the left, numbered steps.
    m_blocked = makeBox(content, &box);
    m_blockedLabel = makeLabel(QString(), m_blocked, Qt::AlignLeft);
    m_blockedLabel->setObjectName(QStringLiteral("blockedText"));
    toolkit::setAlert(m_blockedLabel, true);
    m_blockedSteps = makeLabel(QString(), m_blocked, Qt::AlignLeft);
    m_blockedSteps->setObjectName(QStringLiteral("blockedSteps"));
    m_blockedOther = makeLabel(QStringLiteral("secondary"), m_blocked, Qt::AlignLeft);
    m_blockedOther->setObjectName(QStringLiteral("blockedOtherCause"));
    // Every device failed at once, and not for that setting: the failure as it is.
    m_lanFailureLabel = makeAlertLabel(m_blocked, QStringLiteral("lanFailureText"));
    m_copyBlocked = makeCopyDetailsButton(m_blocked);
    m_searchAgain = makeButton(ButtonKind::Filled, QString(), m_blocked);
    m_searchAgain->setObjectName(QStringLiteral("searchAgain"));
    m_skipBlocked = makeButton(ButtonKind::Text, QString(), m_blocked);
    m_skipBlocked->setObjectName(QStringLiteral("skip"));
    // This box serves two outcomes: the three guidance labels for the LAN permission, or the
    // single failure label. render() shows one set or the other above the shared buttons.
    box->addWidget(m_blockedLabel);
    box->addWidget(m_blockedSteps);
    box->addWidget(m_blockedOther);
    box->addWidget(m_lanFailureLabel);
    box->addWidget(m_copyBlocked);
    box->addWidget(m_searchAgain);
    box->addWidget(m_skipBlocked);

    // No network, or a failure that escaped the scan
    m_error = makeBox(content, &box);
    m_errorLabel = makeAlertLabel(m_error, QStringLiteral("errorText"));
    m_copyError = makeCopyDetailsButton(m_error);
    m_skipError = makeButton(ButtonKind::Filled, QString(), m_error);
    m_skipError->setObjectName(QStringLiteral("skip"));
    box->addWidget(m_errorLabel);
    box->addWidget(m_copyError);
    box->addWidget(m_skipError);

    // Nothing found
    m_empty = makeBox(content, &box);
    m_emptyLabel = makeLabel(QString(), m_empty);
    m_emptyLabel->setObjectName(QStringLiteral("emptyText"));
    m_searchedEmpty = makeLabel(QStringLiteral("secondary"), m_empty);
    m_searchedEmpty->setObjectName(QStringLiteral("searchedNetwork"));
    m_scanAgain = makeButton(ButtonKind::Filled, QString(), m_empty);
    m_scanAgain->setObjectName(QStringLiteral("scanAgain"));
    m_skipEmpty = makeButton(ButtonKind::Text, QString(), m_empty);
    m_skipEmpty->setObjectName(QStringLiteral("skip"));
    box->addWidget(m_emptyLabel);
    box->addWidget(m_searchedEmpty);
    box->addWidget(m_scanAgain);
    box->addWidget(m_skipEmpty);

    // Findings
    m_results = makeBox(content, &box);
    m_prepButtonResults = makeButton(ButtonKind::Tonal, QString(), m_results);
    m_prepButtonResults->setObjectName(QStringLiteral("prepInstructions"));
    m_prepButtonResults->setIcon(toolkit::theme::icon(Icon::Info, toolkit::theme::color::onSecondaryContainer));
    m_selectHeading = makeLabel(QStringLiteral("titleMedium"), m_results, Qt::AlignLeft);
    m_selectHeading->setObjectName(QStringLiteral("selectHeading"));
    m_searchedLabel = makeLabel(QStringLiteral("secondary"), m_results, Qt::AlignLeft);
    m_searchedLabel->setObjectName(QStringLiteral("searchedNetwork"));
    // The rows have a widget of their own, so renderResults() can hide and refill them while the
    // heading and the buttons around them stay.
    m_sections = new QWidget(m_results);
    m_sectionsLayout = new QVBoxLayout(m_sections);
    m_sectionsLayout->setContentsMargins(0, 0, 0, 0);
    m_sectionsLayout->setSpacing(4);
    // Each radio sits in its own tile, and Qt makes radios exclude each other by themselves only
    // under one parent. The group makes the choice single across tiles and sections.
    m_radioGroup = new QButtonGroup(this);
    m_useSelected = makeButton(ButtonKind::Filled, QString(), m_results);
    m_useSelected->setObjectName(QStringLiteral("useSelected"));
    m_skipResults = makeButton(ButtonKind::Text, QString(), m_results);
    m_skipResults->setObjectName(QStringLiteral("skip"));
    box->addWidget(m_prepButtonResults);
    box->addWidget(m_searchedLabel);
    box->addWidget(m_selectHeading);
    box->addWidget(m_sections);
    box->addWidget(m_useSelected);
    box->addWidget(m_skipResults);

    for (QWidget* row : {m_configuring, m_scanning, m_blocked, m_error, m_empty, m_results})
        column->addWidget(row);
    column->addStretch(1);
    setBody(body);

    m_retryTimer = new QTimer(this);
    m_retryTimer->setInterval(m_services.blockedLanRetry.interval);
    // The timer does nothing until startQuietRetry() starts it.
    connect(m_retryTimer, &QTimer::timeout, this, [this] { quietRetry(); });

    connect(m_prepButton, &QPushButton::clicked, this, [this] { openInBrowser(prepInstructionsUrl()); });
    connect(m_prepButtonResults, &QPushButton::clicked, this, [this] { openInBrowser(prepInstructionsUrl()); });
    connect(m_startButton, &QPushButton::clicked, this, [this] { runScan(); });
    connect(m_portField, &QLineEdit::returnPressed, this, [this] { runScan(); });
    // Goes back to the settings instead of scanning at once, so that network and port can be
    // changed first. The other State fields stay as they are; runScan() clears the old outcome.
    connect(m_scanAgain, &QPushButton::clicked, this, [this] { setState([](State& s) { s.configuring = true; }); });
    // Once the person has allowed access, the same search runs again.
    connect(m_searchAgain, &QPushButton::clicked, this, [this] { runScan(); });
    connect(m_networkChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString cidr = m_networkChoice->itemData(index).toString();
        // An index of -1 means that the list has no current entry. The comparison saves a render
        // when the choice is the one already held.
        if (index >= 0 && m_state.chosenSubnet != cidr)
            setState([&cidr](State& s) { s.chosenSubnet = cidr; });
    });
    connect(m_useSelected, &QPushButton::clicked, this, [this] { useSelected(); });
    for (QPushButton* copy : {m_copyBlocked, m_copyError})
        connect(copy, &QPushButton::clicked, this, [this] { copyDetails(this, m_state.details); });
    // One slot for the skip button of each box that has one; the scanning box has none.
    for (QPushButton* skipButton : {m_skipConfiguring, m_skipBlocked, m_skipError, m_skipEmpty, m_skipResults})
        connect(skipButton, &QPushButton::clicked, this, &PbxScanScreen::skip);
    // Comes from clicks, not from setChecked(), so updateSelection() can set the radios without
    // ending up here again. Choosing leaves the results alone, so the tile being clicked is not
    // rebuilt.
    connect(m_radioGroup, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        const QString host = button->text();
        setState([&host](State& s) { s.selectedHost = host; });
    });

    render();
    // Which networks the computer is on, to show the one to search.
    afterFirstFrame([this] { detectNetworks(); });
}

QUrl PbxScanScreen::adminUrlFor(const PbxScanResult& result)
{
    QUrl url;
    url.setHost(result.host);
    if (result.isPbx()) {
        url.setScheme(QStringLiteral("https"));
        url.setPort(8088);
    } else {
        url.setScheme(QStringLiteral("http"));
    }
    return url;
}

// Takes the host from makerSite and sets scheme and path itself, whatever these were in the
// configured address.
QUrl PbxScanScreen::prepInstructionsUrl() const
{
    QUrl url(m_services.makerSite);
    url.setScheme(QStringLiteral("https"));
    url.setPath(QStringLiteral("/index.php/support/device-setup"));
    return url;
}

// Reads the field afresh on each call. " 2121 " gives 2121, an empty field or "abc" gives 21, and
// 99999999999 gives the largest int. The range is not checked here: 70000 fits an int and is
// returned as it is.
int PbxScanScreen::ftpPortValue() const
{
    const QString text = m_portField->text().trimmed();
    bool ok = false;
    const int port = text.toInt(&ok);
    if (ok)
        return port;
    // A number too long for an int is a port out of range, not an empty field: pass on one that
    // the scanner refuses rather than quietly scanning 21.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (number.match(text).hasMatch())
        return text.startsWith(QLatin1Char('-')) ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return defaultFtpPort;
}

// Besides redrawing, notes whether the results changed, because only then must the tiles be
// rebuilt. The copy taken first costs little, since QList shares its data until one side is
// changed.
void PbxScanScreen::setState(const std::function<void(State&)>& change)
{
    const QList<PbxScanResult> before = m_state.results;
    change(m_state);
    if (m_state.results != before)
        m_resultsDirty = true;
    // With the clock invalid, the next setProgress() draws at once. The first count of a new phase
    // therefore does not wait for a frame that belongs to the last one.
    m_progressDrawn.invalidate();
    render();
}

// Stores the numbers at once but draws at most about once in 16 ms, as counts can come much
// faster. If the last drawing was 5 ms ago, one is queued for 11 ms later; calls until then only
// update the numbers, and the queued drawing shows the newest. It bypasses setState(), which would
// compare the results and invalidate the clock.
void PbxScanScreen::setProgress(int done, int total)
{
    m_state.done = done;
    m_state.total = total;
    constexpr qint64 frameMs = 16;
    if (!m_progressDrawn.isValid() || m_progressDrawn.elapsed() >= frameMs) {
        render();
        // Started after the drawing, so the time the drawing took is not counted against the next
        // frame.
        m_progressDrawn.start();
        return;
    }
    // The drawing already queued will pick up the numbers just stored, so the last count is shown
    // even if no further call follows.
    if (m_progressQueued)
        return;
    m_progressQueued = true;
    // With the screen as its context, the timer's callback is dropped if the screen is deleted
    // first.
    QTimer::singleShot(frameMs - m_progressDrawn.elapsed(), this, [this] {
        m_progressQueued = false;
        render();
        m_progressDrawn.start();
    });
}

// The order of the tests is the rule, since several fields can be set at once. After "scan again",
// for instance, the old results are still there, but configuring is asked first and wins. Empty is
// what remains when a search has ended without a failure and without findings.
PbxScanScreen::Row PbxScanScreen::currentRow() const
{
    if (m_state.configuring)
        return Row::Configuring;
    if (m_state.scanning)
        return Row::Scanning;
    if (m_state.blocked || m_state.lanFailure)
        return Row::Blocked;
    if (m_state.errorText)
        return Row::Error;
    if (m_state.results.isEmpty())
        return Row::Empty;
    return Row::Results;
}

// The tiles get their texts when they are built, so a new language needs them built again; the
// other texts are set in each render().
void PbxScanScreen::retranslate()
{
    m_resultsDirty = true;
    render();
}

// Fills only the box that shows. The others may hold stale texts while hidden, and get fresh ones
// when their turn comes.
void PbxScanScreen::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    appBar()->setTitle(l10n->pbxSearchTitle());

    const Row row = currentRow();
    // Filled before the box shows, so that the rows are laid out once, as it shows.
    if (row == Row::Results && m_resultsDirty)
        renderResults();
    m_configuring->setVisible(row == Row::Configuring);
    m_scanning->setVisible(row == Row::Scanning);
    m_blocked->setVisible(row == Row::Blocked);
    m_error->setVisible(row == Row::Error);
    m_empty->setVisible(row == Row::Empty);
    m_results->setVisible(row == Row::Results);

    switch (row) {
    case Row::Configuring:
        m_instruction->setText(l10n->prepareDeviceInstruction());
        m_prepButton->setText(l10n->devicePreparationButton());
        renderNetworks(*l10n);
        m_portLabel->setText(l10n->ftpPortLabel());
        m_portField->setAccessibleName(l10n->ftpPortLabel());
        m_startButton->setText(l10n->startSearchButton());
        m_skipConfiguring->setText(l10n->skipButton());
        break;
    case Row::Scanning: {
        // A total of 0 means that no count is known yet. Qt draws a range from 0 to 0 as a busy
        // bar, so there is movement before the first count arrives.
        const bool determinate = m_state.total != 0;
        if (determinate) {
            m_progress->setRange(0, m_state.total);
            m_progress->setValue(m_state.done);
        } else {
            m_progress->setRange(0, 0); // indeterminate
        }
        // Two phases, each with and without a count. With analysing off, 3 of 10 shows
        // scanSweeping(3, 10), and a total of 0 shows scanPreparing(); with it on, the same cases
        // give scanQuerying(3, 10) and scanAnalyzing().
        m_status->setText(
            !m_state.analysing
                ? (determinate ? l10n->scanSweeping(m_state.done, m_state.total) : l10n->scanPreparing())
                : (determinate ? l10n->scanQuerying(m_state.done, m_state.total) : l10n->scanAnalyzing()));
        m_progress->setAccessibleName(m_status->fullText());
        break;
    }
    case Row::Blocked: {
        const bool guidance = m_state.blocked;
        m_blockedLabel->setVisible(guidance);
        m_blockedSteps->setVisible(guidance);
        m_blockedOther->setVisible(guidance);
        m_lanFailureLabel->setVisible(!guidance);
        // Both paths that lead to this box record the network searched beforehand, so the failure
        // texts can name it.
        const QString network = m_state.searched ? networkText(*l10n, *m_state.searched) : QString();
        if (guidance) {
            m_blockedLabel->setText(l10n->localNetworkBlockedSearch());
            m_blockedSteps->setText(l10n->localNetworkStepsSearch());
            m_blockedOther->setText(l10n->localNetworkOtherCause());
        } else {
            // Only the network being gone has a text of its own here; another cause is reported as
            // unreachable.
            m_lanFailureLabel->setText(m_state.lanFailure == FastFailureCause::networkLeft
                                           ? l10n->networkLeftSearch(network)
                                           : l10n->networkUnreachableSearch(network));
        }
        retranslateCopyDetails(m_copyBlocked, *l10n);
        m_searchAgain->setText(l10n->searchAgainButton());
        m_skipBlocked->setText(l10n->skipButton());
        break;
    }
    case Row::Error:
        m_errorLabel->setText(m_state.errorText.value_or(QString()));
        retranslateCopyDetails(m_copyError, *l10n);
        m_skipError->setText(l10n->skipButton());
        break;
    case Row::Empty:
        m_emptyLabel->setText(l10n->noPbxFound());
        m_searchedEmpty->setVisible(m_state.searched.has_value());
        if (m_state.searched)
            m_searchedEmpty->setText(l10n->searchedNetwork(networkText(*l10n, *m_state.searched)));
        m_scanAgain->setText(l10n->scanAgainButton());
        m_skipEmpty->setText(l10n->skipButton());
        break;
    case Row::Results:
        m_prepButtonResults->setText(l10n->devicePreparationButton());
        m_selectHeading->setText(l10n->selectPbxHeading());
        m_searchedLabel->setVisible(m_state.searched.has_value());
        if (m_state.searched)
            m_searchedLabel->setText(l10n->searchedNetwork(networkText(*l10n, *m_state.searched)));
        m_useSelected->setText(l10n->useSelectedButton());
        // Off until a finding is chosen. A search that finds a PBX chooses one by itself, so this
        // is off mainly when only other devices turned up.
        m_useSelected->setEnabled(m_state.selectedHost.has_value());
        m_skipResults->setText(l10n->skipButton());
        // Needed in each render and not just after a rebuild, because the choice can change while
        // the tiles stay the same.
        updateSelection();
        break;
    }
    settleFocus();
}

// Names the widget to start from in the box that shows. Scanning and the empty result have no
// preference and leave it to the base class.
QWidget* PbxScanScreen::initialFocus() const
{
    switch (currentRow()) {
    case Row::Configuring:
        return m_portField;
    // The way on, not "Copy details" above it.
    case Row::Blocked:
        return m_searchAgain;
    case Row::Error:
        return m_skipError;
    case Row::Results:
        // The group's one Tab stop: the chosen finding, or the first.
        for (QAbstractButton* radio : m_radioGroup->buttons())
            if (radio->focusPolicy() & Qt::TabFocus)
                return radio;
        // Reached when no radio accepts Tab, for example when none of the results got a tile; the
        // base class decides then.
        break;
    default:
        break;
    }
    return Screen::initialFocus();
}

// Builds the headings and tiles anew from m_state.results. It only builds: which row is checked
// and where Tab stops is left to updateSelection(), which render() calls afterwards.
void PbxScanScreen::renderResults()
{
    m_resultsDirty = false;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Each row shown on its own in a visible box would lay the whole screen out again; out of
    // sight while they are made, they all show with the box, in one layout pass.
    const bool onScreen = m_sections->isVisible();
    if (onScreen)
        m_sections->hide();
    // The old radios live on until their deferred deletion. Left in the group, they would still be
    // counted by updateSelection() and walked through for the Tab order.
    for (QAbstractButton* button : m_radioGroup->buttons())
        m_radioGroup->removeButton(button);
    // Later, not now: this may run inside a click on one of these tiles.
    while (QLayoutItem* item = m_sectionsLayout->takeAt(0)) {
        // Spacing items carry no widget. takeAt() hands the item over to the caller, so it is
        // deleted here in either case, but deleting it does not delete its widget.
        if (QWidget* w = item->widget()) {
            // Hidden at once, as the widget stays a child of the section area until the event loop
            // deletes it.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    const auto addHeading = [this](const QString& text) {
        auto* heading = makeLabel(QStringLiteral("titleMedium"), m_sections, Qt::AlignLeft);
        heading->setText(text);
        m_sectionsLayout->addSpacing(8);
        m_sectionsLayout->addWidget(heading);
    };
    const auto addTile = [this, l10n](const PbxScanResult& result, const QString& group) {
        auto* tile = new ResultTile(result.host, m_sections);
        QRadioButton* radio = tile->radio();
        // The group too: a screen reader that lands on the row does not hear its heading.
        radio->setAccessibleName(group + QStringLiteral(", ") + result.host);
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(12, 6, 6, 6);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // buttons() lists the radios in the order they were added, which is also the order on
        // screen. The Tab chain below and the first Tab stop in updateSelection() rely on that.
        m_radioGroup->addButton(radio);
        texts->addWidget(radio);
        // Only a PBX gets this warning. The rows of the last section are there because their FTP
        // is open, and those of the middle one are listed without a remark on it.
        if (result.isPbx() && !result.ftpOpen) {
            auto* warning = makeLabel(QStringLiteral("small"), tile, Qt::AlignLeft);
            warning->setObjectName(QStringLiteral("ftpWarning"));
            warning->setText(l10n->ftpDisabledWarning());
            setTone(warning, "warning");
            // Part of the row: a click on it chooses the row rather than selecting text.
            warning->setTextInteractionFlags(Qt::NoTextInteraction);
            texts->addWidget(warning);
            // Read with the address when the row gets the focus.
            radio->setAccessibleDescription(warning->fullText());
        }
        row->addLayout(texts, 1);
        QToolButton* admin = toolkit::makeIconButton(toolkit::theme::icon(Icon::OpenInNew), tile);
        admin->setObjectName(QStringLiteral("adminPage"));
        admin->setToolTip(l10n->deviceAdminPage());
        admin->setAccessibleName(l10n->deviceAdminPage() + QStringLiteral(" ") + result.host);
        // Worked out now and captured by value, since the click comes long after the reference to
        // this result has gone.
        const QUrl url = adminUrlFor(result);
        connect(admin, &QToolButton::clicked, this, [this, url] { openInBrowser(url); });
        row->addWidget(admin, 0, Qt::AlignTop);
        m_sectionsLayout->addWidget(tile);
    };

    // Each result goes into the first group that fits, so a PBX with open FTP is listed once, as a
    // PBX. A result that fits none of the three gets no tile.
    QList<PbxScanResult> pbx, otherYeastar, otherFtp;
    for (const PbxScanResult& r : std::as_const(m_state.results)) {
        if (r.isPbx())
            pbx.append(r);
        else if (r.isYeastarIdentified())
            otherYeastar.append(r);
        else if (r.ftpOpen)
            otherFtp.append(r);
    }

    addHeading(l10n->sectionYeastarPbx());
    // The PBX section appears even when it is empty, with a line that says so. The other two
    // sections appear only if they have rows.
    if (pbx.isEmpty()) {
        auto* none = makeLabel(QStringLiteral("secondary"), m_sections, Qt::AlignLeft);
        none->setObjectName(QStringLiteral("noKnownPbx"));
        none->setText(l10n->noKnownPbx());
        m_sectionsLayout->addWidget(none);
    }
    for (const PbxScanResult& r : std::as_const(pbx))
        addTile(r, l10n->sectionYeastarPbx());
    if (!otherYeastar.isEmpty()) {
        addHeading(l10n->sectionOtherYeastar());
        for (const PbxScanResult& r : std::as_const(otherYeastar))
            addTile(r, l10n->sectionOtherYeastar());
    }
    if (!otherFtp.isEmpty()) {
        addHeading(l10n->sectionOtherFtp());
        for (const PbxScanResult& r : std::as_const(otherFtp))
            addTile(r, l10n->sectionOtherFtp());
    }
    if (onScreen)
        m_sections->show();
    // New widgets join the Tab chain at its end; put the rows where they are read, between the
    // instructions button and "Use selected".
    QWidget* previous = m_prepButtonResults;
    // Chains radio, admin button, next radio, next admin button and so on. The search starts at
    // the radio's own tile because old tiles waiting for deletion still have buttons of the same
    // name.
    for (QAbstractButton* radio : m_radioGroup->buttons()) {
        QWidget* admin = radio->parentWidget()->findChild<QToolButton*>(QStringLiteral("adminPage"));
        setTabOrder(previous, radio);
        setTabOrder(radio, admin);
        previous = admin;
    }
    setTabOrder(previous, m_useSelected);
    setTabOrder(m_useSelected, m_skipResults);
}

// Brings the check marks, the Tab stop and the row highlight in line with selectedHost. It changes
// no State, so render() can call it freely.
void PbxScanScreen::updateSelection()
{
    const QList<QAbstractButton*> radios = m_radioGroup->buttons();
    const bool anySelected = std::any_of(radios.cbegin(), radios.cend(),
                                         [this](QAbstractButton* r) { return m_state.selectedHost == r->text(); });
    for (QAbstractButton* radio : radios) {
        const bool selected = m_state.selectedHost == radio->text();
        // In an exclusive group, unchecking the checked radio has no effect; it is cleared by the
        // group as the chosen one gets checked.
        radio->setChecked(selected);
        // One Tab stop for the group, as Qt keeps it once a radio has had the focus.
        const bool stop = selected || (!anySelected && radio == radios.first());
        // With three rows and none chosen, the first takes Tab and the other two take the focus
        // only by click or arrow key. Once the second is chosen, it is the one Tab stop.
        // initialFocus() looks for this policy.
        radio->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
        QWidget* tile = radio->parentWidget();
        // The style is renewed only for rows whose highlight changed, as a style sheet does not
        // react to the property by itself. For a move from one row to another that is two rows,
        // however long the list is.
        if (tile->property("selectedRow").toBool() != selected) {
            tile->setProperty("selectedRow", selected);
            tile->style()->unpolish(tile);
            tile->style()->polish(tile);
        }
    }
}

// Shows nothing while no network is known, one line of text for a single network, and a list for
// several.
void PbxScanScreen::renderNetworks(const AppLocalizations& l10n)
{
    // Networks not looked at yet and a look that found none are drawn alike; the State keeps them
    // apart.
    const QList<LocalSubnet> subnets = m_state.subnets.value_or(QList<LocalSubnet>());
    const bool known = !subnets.isEmpty();
    const bool several = subnets.size() > 1;
    m_networkLabel->setVisible(known);
    m_networkLabel->setText(l10n.searchNetworkLabel());
    m_networkValue->setVisible(known && !several);
    m_networkChoice->setVisible(several);
    if (!known)
        return;
    if (!several) {
        m_networkValue->setText(networkText(l10n, subnets.first()));
        m_networkValue->setToolTip(networkDetail(subnets.first()));
        m_networkValue->setAccessibleName(l10n.searchNetworkLabel() + QStringLiteral(": ") + m_networkValue->fullText());
        return;
    }
    m_networkChoice->setAccessibleName(l10n.searchNetworkLabel());
    // Clearing, filling and setting the index would each report a change of index. The handler
    // would take that for the person's choice, store it and start another render inside this one.
    const QSignalBlocker quiet(m_networkChoice);
    // Refilled only when the list or its language changed, so an open list is never swept away.
    QStringList items;
    for (const LocalSubnet& subnet : subnets)
        items << networkText(l10n, subnet);
    // Compares both text and network: the text changes with the language or the network's name,
    // the data with the network itself.
    bool same = m_networkChoice->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = m_networkChoice->itemText(i) == items[i] && m_networkChoice->itemData(i).toString() == subnets[i].cidr;
    if (!same) {
        m_networkChoice->clear();
        for (qsizetype i = 0; i < items.size(); ++i) {
            // The network goes along as the entry's data. The change handler and findData() go by
            // that, so the choice survives a change of language.
            m_networkChoice->addItem(items[i], subnets[i].cidr);
            m_networkChoice->setItemData(int(i), networkDetail(subnets[i]), Qt::ToolTipRole);
        }
    }
    // Without a choice yet, the first network is looked up. findData() gives -1 for a network that
    // is not in the list, and max() turns that into the first entry.
    const int chosen = m_networkChoice->findData(m_state.chosenSubnet.value_or(subnets.first().cidr));
    m_networkChoice->setCurrentIndex(std::max(chosen, 0));
}

// Looks up the networks only for display. runScan() detects them again for itself, so a failure
// here does not stand in the way of a search.
QCoro::Task<> PbxScanScreen::detectNetworks()
{
    QPointer<PbxScanScreen> self(this);
    QList<LocalSubnet> subnets;
    try {
        subnets = co_await m_services.detectLocalSubnets();
    } catch (...) {
        co_return; // the search itself will say so
    }
    // If the networks are already there, a search started meanwhile has filled them in, and its
    // list is not overwritten.
    if (!self || !self->isShown() || m_state.subnets)
        co_return;
    setState([&subnets](State& s) { s.subnets = std::move(subnets); });
}

// Runs one whole search, from the start button, Enter in the port field, "search again" or a quiet
// retry. Each way out that still finds the screen showing ends the scanning state.
QCoro::Task<> PbxScanScreen::runScan()
{
    QPointer<PbxScanScreen> self(this);
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Read once before the first wait, so the scan and its report use the same port even if the
    // field changes.
    const int port = ftpPortValue();
    // The message is chosen in the language current when the scan starts.
    const QString noNetwork = l10n->noLocalNetwork();
    // Retries belong to the guidance of an earlier search; a new blocked outcome starts them
    // again.
    m_retryTimer->stop();
    // Clears the last outcome but keeps subnets, chosenSubnet and searched, because the choice of
    // network below goes by them.
    setState([](State& s) {
        s.configuring = false;
        s.scanning = true;
        s.blocked = false;
        s.lanFailure.reset();
        s.analysing = false;
        s.errorText.reset();
        s.details.clear();
        s.results.clear();
        s.selectedHost.reset();
        s.done = 0;
        s.total = 0;
    });

    std::optional<QString> failure; // empty: a failure without a text of its own
    bool blocked = false;
    std::optional<LocalSubnet> searched;
    try {
        // The networks are looked at afresh: the computer may have joined or left one meanwhile.
        QList<LocalSubnet> subnets = co_await m_services.detectLocalSubnets();
        if (!self || !self->isShown())
            co_return;
        // The network chosen, else the one searched last, else the one the screen showed (a computer on
        // one network has no choice to make); the first when the screen showed none yet.
        std::optional<QString> wanted = m_state.chosenSubnet;
        if (!wanted && m_state.searched)
            wanted = m_state.searched->cidr;
        if (!wanted && m_state.subnets && !m_state.subnets->isEmpty())
            wanted = m_state.subnets->first().cidr;
        const auto chosen = std::find_if(subnets.cbegin(), subnets.cend(), [&wanted](const LocalSubnet& subnet) {
            return subnet.cidr == wanted.value_or(QString());
        });
        if (chosen != subnets.cend())
            searched = *chosen;
        else if (!wanted && !subnets.isEmpty())
            searched = subnets.first();
        // The chosen network is gone: say so, rather than search another one unasked.
        std::optional<LocalSubnet> left;
        if (wanted && !searched) {
            // The list as the screen last knew it. The lost network is no longer in the new list,
            // and its name has to come from somewhere.
            const QList<LocalSubnet> before = m_state.subnets.value_or(QList<LocalSubnet>());
            const auto known = std::find_if(before.cbegin(), before.cend(),
                                            [&wanted](const LocalSubnet& subnet) { return subnet.cidr == *wanted; });
            if (known != before.cend())
                left = *known;
            else if (m_state.searched)
                left = m_state.searched;
        }
        // Has to follow the lookup in the old list, which it replaces, and to come before
        // failureDetails(), which reports the networks from the State. The list is moved from here
        // on, but searched already holds its own copy.
        setState([&subnets](State& s) { s.subnets = std::move(subnets); });
        if (left) {
            const QStringList details =
                failureDetails({l10n->networkLeftSearch(networkText(*l10n, *left)),
                                QStringLiteral("the network searched is not on any interface that is up")},
                               left->cidr, port);
            setState([&left, &details](State& s) {
                s.scanning = false;
                // Recorded so that the failure text can name the network, and so that a further
                // search knows which one was meant.
                s.searched = left;
                s.lanFailure = FastFailureCause::networkLeft;
                s.details = details;
            });
            co_return;
        }
        // No network to search at all. This is an error with a text, not an empty result, which
        // would claim that a search took place.
        if (!searched) {
            const QStringList details = failureDetails(
                {noNetwork, QStringLiteral("no private IPv4 /24 on an interface that is up")}, std::nullopt, port);
            setState([&noNetwork, &details](State& s) {
                s.scanning = false;
                s.errorText = noNetwork;
                s.details = details;
            });
            co_return;
        }
        // Recorded before the scan starts, so that results, empty result, failure and quiet retry
        // all know which network it was.
        setState([&searched](State& s) { s.searched = searched; });
        // The callbacks hold the QPointer instead of the bare screen, because the scan may still
        // report after the screen has been deleted.
        const auto onAnalyzing = [self] {
            if (self && self->isShown())
                self->setState([](State& s) {
                    s.analysing = true;
                    // The second phase counts anew. With the total at 0 the bar shows as busy
                    // until the first count of this phase comes.
                    s.done = 0;
                    s.total = 0;
                });
        };
        // Goes to setProgress() and not to setState(), since counts can come in quick succession.
        const auto onProgress = [self](int done, int total) {
            if (self && self->isShown())
                self->setProgress(done, total);
        };
        QList<PbxScanResult> results = co_await m_services.scan(searched->cidr, port, onAnalyzing, onProgress);
        if (!self || !self->isShown())
            co_return;
        setState([&results](State& s) {
            s.scanning = false;
            s.results = std::move(results);
            // The first PBX in the order of the results is chosen beforehand. With an FTP device
            // at .5 and PBXs at .7 and .9, in that order, it is .7; with the FTP device alone,
            // nothing is chosen.
            s.selectedHost.reset();
            for (const PbxScanResult& r : std::as_const(s.results)) {
                if (r.isPbx()) {
                    s.selectedHost = r.host;
                    break;
                }
            }
        });
        // A finished search leaves here, so the code after the handlers deals with failures only.
        co_return;
    } catch (const LocalNetworkBlocked&) {
        // Only noted here and dealt with below, because C++ does not allow co_await inside a
        // handler and finding the cause needs one.
        blocked = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
    }
    // The exception may have come out of a wait, so the checks inside the block do not cover this
    // point.
    if (!self || !self->isShown())
        co_return;
    // A block reported before a network was picked has no address to examine and goes on to the
    // general error below.
    if (blocked && searched) {
        // Every device failed at once. The Mac's Local Network setting only where it can be that:
        // macOS 15 or later, with the computer still on the network searched.
        const FastFailureCause cause = co_await explainFastFailuresNow(m_services.detectLocalSubnets,
                                                                      m_services.operatingSystem, searched->address);
        if (!self || !self->isShown())
            co_return;
        // Fetched again, as the waits above may have been long and the language may have changed.
        const AppLocalizations* texts = AppLocalizations::of(this);
        const QString network = networkText(*texts, *searched);
        // The same three-way choice as in render(), so that the report quotes the sentence the
        // person reads.
        const QString shown = cause == FastFailureCause::localNetworkPermission ? texts->localNetworkBlockedSearch()
                              : cause == FastFailureCause::networkLeft          ? texts->networkLeftSearch(network)
                                                                       : texts->networkUnreachableSearch(network);
        const QStringList details =
            failureDetails({shown, QString::fromUtf8(LocalNetworkBlocked().what())}, searched->cidr, port);
        // Sets either blocked or lanFailure, not both. Both lead to the same box, and render()
        // tells guidance from failure by blocked.
        setState([&details, cause](State& s) {
            s.scanning = false;
            s.blocked = cause == FastFailureCause::localNetworkPermission;
            if (!s.blocked)
                s.lanFailure = cause;
            s.details = details;
        });
        // Only a missing permission can be granted while the guidance shows, so the other two
        // causes get no quiet retry.
        if (m_state.blocked)
            startQuietRetry();
        co_return;
    }
    // Something escaped detection or the scan: leave the progress state rather than spin forever.
    const AppLocalizations* texts = AppLocalizations::of(this);
    // An exception that was no std::exception left failure empty; the translated "unknown" text
    // takes its place on screen and a fixed sentence in the report.
    const QString text = texts->unexpectedError(failure.value_or(texts->unknownError()));
    const QStringList details =
        failureDetails({text, failure.value_or(QStringLiteral("a failure without a description"))},
                       searched ? std::optional(searched->cidr) : std::nullopt, port);
    setState([&text, &details](State& s) {
        s.scanning = false;
        s.errorText = text;
        s.details = details;
    });
}

// The probe is an optional service, and without it "search again" remains the way on. The clock
// starts anew with each blocked search, and so does the time limit.
void PbxScanScreen::startQuietRetry()
{
    if (!m_services.blockedLanRetry.allowed)
        return;
    m_retrySince.start();
    m_retryTimer->start();
}

// One tick of the retry timer. The probe leaves the State alone, so the guidance stays as it is
// until access is there.
QCoro::Task<> PbxScanScreen::quietRetry()
{
    // Stops for good once the guidance is gone, a search runs or the time is up. elapsed() is in
    // milliseconds, and the limit's count is compared with it.
    if (!m_state.blocked || !m_state.searched || m_state.scanning ||
        m_retrySince.elapsed() > m_services.blockedLanRetry.limit.count()) {
        m_retryTimer->stop();
        co_return;
    }
    // A probe still under way makes this tick do nothing, but the timer goes on, so probes never
    // overlap.
    if (m_retryProbing)
        co_return;
    QPointer<PbxScanScreen> self(this);
    m_retryProbing = true;
    // A copy, because m_state.searched can change during the wait and the check afterwards has to
    // know which network was probed.
    const LocalSubnet searched = *m_state.searched;
    bool allowed = false;
    try {
        allowed = co_await m_services.blockedLanRetry.allowed(neighbourOf(searched), ftpPortValue());
    } catch (...) {
        // A probe that throws counts as a no; the next tick asks again.
        allowed = false;
    }
    if (!self)
        co_return;
    // Cleared before the checks below, which may return; otherwise no later tick would get past
    // the test above.
    m_retryProbing = false;
    // Only while the same guidance still shows: a search the person started meanwhile goes on.
    if (!self->isShown() || !allowed || !m_state.blocked || m_state.scanning || m_state.searched != searched)
        co_return;
    // Stopped before the search is started, which then runs on by itself without being awaited
    // here.
    m_retryTimer->stop();
    runScan();
}

QStringList PbxScanScreen::failureDetails(QStringList errors, const std::optional<QString>& searched, int port) const
{
    SupportReport report;
    report.step = SupportStep::search;
    report.errors = std::move(errors);
    QStringList networks;
    for (const LocalSubnet& subnet : m_state.subnets.value_or(QList<LocalSubnet>()))
        networks << subnet.cidr + QStringLiteral(" on ") + subnet.interfaceName + QStringLiteral(" (") +
                        subnet.address + u')';
    report.answers << QStringLiteral("Networks: ") +
                          (networks.isEmpty() ? QStringLiteral("none") : networks.join(u", "));
    if (searched)
        report.answers << QStringLiteral("Searched: ") + *searched + QStringLiteral(", FTP port ") +
                              QString::number(port);
    // The search knows no secret; the redaction still hides anything that looks like one.
    return recordFailure(m_services.supportLogFolder, report, {});
}

// Opens the FTP test for the chosen finding and waits for its result. Skipping the test also
// returns a selection, one with the host alone, and so ends this screen too.
QCoro::Task<> PbxScanScreen::useSelected()
{
    if (!m_state.selectedHost || !navigator())
        co_return;
    QPointer<PbxScanScreen> self(this);
    const int port = ftpPortValue();
    const std::optional<PbxSelection> selection = co_await navigator()->pushForResult<PbxSelection>(
        new PbxFtpTestScreen(m_services, *m_state.selectedHost, port, navigator()));
    // No selection means that the test was left without an answer; the results then stay as they
    // were for another choice.
    if (!self || !self->isShown() || !selection)
        co_return;
    pop(PbxScanOutcome{selection, outcomeSubnet()});
}

// Takes the URL by value, because a coroutine outlives the call that started it. With a reference,
// the temporary that the preparation buttons pass would be gone after the first wait.
QCoro::Task<> PbxScanScreen::openInBrowser(QUrl url)
{
    QPointer<PbxScanScreen> self(this);
    bool opened = false;
    try {
        // Without an opener, opened stays false and the person gets the same message as when
        // opening fails.
        if (m_services.openUrl)
            opened = co_await m_services.openUrl(std::move(url));
    } catch (...) {
        // An opener that throws (no plug-in on the channel, say) did not open it either.
        opened = false;
    }
    // Only a failure is worth a message, and only while there is still a screen to show it on.
    if (!self || !self->isShown() || opened)
        co_return;
    showSnackBar(AppLocalizations::of(this)->couldNotOpenBrowser(), 4s);
}

// The network last searched comes before the one chosen in the list. The result is empty if there
// was neither a search nor a choice.
std::optional<QString> PbxScanScreen::outcomeSubnet() const
{
    // Skipped before any search: the network the person chose, if they chose one.
    return m_state.searched ? std::optional(m_state.searched->cidr) : m_state.chosenSubnet;
}

// Leaves without a PBX but still passes the network on, so the caller learns which one was
// searched or chosen.
void PbxScanScreen::skip()
{
    pop(PbxScanOutcome{std::nullopt, outcomeSubnet()});
}

} // namespace quorvane
