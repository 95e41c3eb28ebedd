/*
 * Turns a list of bridge lines into rows of mark, sentence, failure text and button, and holds the
 * wording that goes with each kind and state. The setters store their value and call render(),
 * which reuses the rows when the kinds match and otherwise builds them again. A press on a button
 * goes out as actionRequested; the view does not run the action, and whoever does reports back
 * through setActionRunning() and setActionFailure(). m_rows follows m_lines index by index after
 * each completed render.
 */
#include "app/screens/bridge_lines_view.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/qr_screen.h"
#include "toolkit/accessibility.h"
#include "toolkit/text_label.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

using toolkit::theme::Icon;
namespace colors = toolkit::theme::color;

BridgeLineRow::BridgeLineRow(QWidget* parent) : QWidget(parent)
{
    // Tab reaches the row but a click does not, so the focus frame does not appear when the mouse
    // is used.
    setFocusPolicy(Qt::TabFocus);
}

void BridgeLineRow::paintEvent(QPaintEvent*)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors::primary, 2));
    painter.setBrush(Qt::NoBrush);
    // A pen 2 wide paints 1 to each side of its path, so the path is moved in by 1. In a row 100
    // wide it runs from 1 to 99 and the frame covers 0 to 100, with nothing cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

// A state the switch does not name reads as unknown, never as done; bridgeMark() falls back in the
// same way, so word and mark agree.
QString bridgeStateName(const AppLocalizations& texts, BridgeLineState state)
{
    switch (state) {
    case BridgeLineState::done:
        return texts.bridgeStateDone();
    case BridgeLineState::needsPerson:
        return texts.bridgeStateNeedsAttention();
    case BridgeLineState::unknown:
        break;
    }
    return texts.bridgeStateUnknown();
}

QPixmap bridgeMark(BridgeLineState state)
{
    switch (state) {
    case BridgeLineState::done:
        return toolkit::theme::icon(Icon::Check, colors::success).pixmap(18, 18);
    case BridgeLineState::needsPerson:
        return toolkit::theme::icon(Icon::Error, colors::warning).pixmap(18, 18);
    case BridgeLineState::unknown:
        break;
    }
    return toolkit::theme::icon(Icon::Info, colors::onSurfaceVariant).pixmap(18, 18);
}

namespace {

// A route that needs the person has two sentences: the one that speaks of checking again is used
// only when the line has the checkRoute action, and so the button to do it with.
QString routeText(const AppLocalizations& texts, const BridgeLine& line)
{
    switch (line.state) {
    case BridgeLineState::done:
        return texts.bridgeRouteLive(line.route);
    case BridgeLineState::needsPerson:
        return line.action == BridgeAction::checkRoute ? texts.bridgeRouteNotYetCheckAgain(line.route)
                                                       : texts.bridgeRouteNotYet(line.route);
    case BridgeLineState::unknown:
        break;
    }
    return texts.bridgeRouteUnknown(line.route);
}

// A line without a power kind reads as unknown whatever its state says, which also keeps the
// dereference below valid.
QString powerText(const AppLocalizations& texts, const BridgeLine& line)
{
    if (line.state == BridgeLineState::unknown || !line.power)
        return texts.bridgePowerUnknown();
    switch (*line.power) {
    case PowerKind::desktop:
        return texts.bridgePowerDesktop();
    case PowerKind::laptopOnAdapter:
        return texts.bridgePowerLaptopOnAdapter();
    case PowerKind::laptopOnBattery:
        break;
    }
    return texts.bridgePowerLaptopOnBattery();
}

// The state is tested before the date, because a missing date means "no expiry" only when the key
// could be read.
QString keyText(const AppLocalizations& texts, const BridgeLine& line)
{
    if (line.state == BridgeLineState::unknown)
        return texts.bridgeKeyUnknown();
    if (!line.keyExpiry)
        return texts.bridgeKeyNoExpiry();
    const QString date = localDateTimeText(*line.keyExpiry, texts.localeName());
    // Compares moments, so the time zone of either side does not matter; only the text is local. A
    // key that expires exactly now counts as expired.
    return *line.keyExpiry <= QDateTime::currentDateTimeUtc() ? texts.bridgeKeyExpired(date)
                                                              : texts.bridgeKeyExpires(date);
}

} // namespace

// Picks the sentence by kind first and then by state or value. Optional values are tested before
// they are read, so a line that lacks one gets its "unknown" sentence.
QString bridgeLineText(const AppLocalizations& texts, const BridgeLine& line)
{
    const bool unknown = line.state == BridgeLineState::unknown;
    switch (line.kind) {
    case BridgeLineKind::route:
        return routeText(texts, line);
    case BridgeLineKind::pbx:
        return line.state == BridgeLineState::done ? texts.bridgePbxAnswers(line.pbxHost, line.pbxPort)
                                                   : texts.bridgePbxSilent(line.pbxHost, line.pbxPort);
    case BridgeLineKind::sleep:
        if (unknown || !line.sleepMinutes)
            return texts.bridgeSleepUnknown();
        // Zero minutes means the computer never sleeps: 0 gives the "never" sentence, 10 gives
        // "after 10".
        return *line.sleepMinutes == 0 ? texts.bridgeSleepNever() : texts.bridgeSleepAfter(*line.sleepMinutes);
    case BridgeLineKind::power:
        return powerText(texts, line);
    case BridgeLineKind::login:
        if (unknown)
            return texts.bridgeLoginUnknown();
        return line.fileVault ? texts.bridgeLoginFileVault() : texts.bridgeLoginStay();
    case BridgeLineKind::keyExpiry:
        return keyText(texts, line);
    case BridgeLineKind::homeRange:
        return texts.bridgeHomeRange(line.route);
    case BridgeLineKind::close:
        break;
    }
    return texts.bridgeClose();
}

QString bridgeLineAccessibleName(const AppLocalizations& texts, const BridgeLine& line)
{
    return bridgeStateName(texts, line.state) + QStringLiteral(": ") + bridgeLineText(texts, line);
}

// The empty string for none is more than a missing label: render() hides the button when it gets
// one.
QString bridgeActionText(const AppLocalizations& texts, BridgeAction action)
{
    switch (action) {
    case BridgeAction::keepAwake:
        return texts.keepAwakeButton();
    case BridgeAction::checkRoute:
        return texts.checkAgainButton();
    case BridgeAction::none:
        break;
    }
    return QString();
}

// Only a record of pointers. The widgets belong to the view through their Qt parent, while the
// record belongs to m_rows and has to be deleted by hand.
struct BridgeLinesView::Row {
    BridgeLineKind kind;
    BridgeLineRow* widget;
    QLabel* mark;
    toolkit::TextLabel* text;
    toolkit::TextLabel* failure;
    QPushButton* button;
};

// Builds the widgets of one row and adds them at the end of the layout, so the order of the calls
// is the order on the screen. The texts stay empty and the failure and button hidden until
// render() fills them in.
BridgeLinesView::Row* BridgeLinesView::makeRow(BridgeLineKind kind)
{
    auto* widget = new BridgeLineRow(this);
    widget->setObjectName(QStringLiteral("bridgeLine"));
    toolkit::setAccessibleRole(widget, QAccessible::ListItem);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(8);
    auto* mark = new QLabel(widget);
    mark->setObjectName(QStringLiteral("bridgeMark"));
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* text = toolkit::makeLabel(QString(), widget, Qt::AlignLeft | Qt::AlignVCenter);
    text->setObjectName(QStringLiteral("bridgeText"));
    auto* failure = toolkit::makeLabel(QString(), widget, Qt::AlignLeft | Qt::AlignVCenter);
    failure->setObjectName(QStringLiteral("bridgeFailure"));
    failure->setProperty("tone", QStringLiteral("error"));
    toolkit::setAlert(failure, true);
    failure->hide();
    auto* button = toolkit::makeButton(toolkit::ButtonKind::Tonal, QString(), widget);
    button->setObjectName(QStringLiteral("bridgeAction"));
    button->hide();
    column->addWidget(text);
    column->addWidget(failure);
    column->addWidget(button, 0, Qt::AlignLeft);
    layout->addWidget(mark, 0, Qt::AlignTop);
    layout->addLayout(column, 1);
    auto* row = new Row{kind, widget, mark, text, failure, button};
    // Captures the kind, not the line or the row: the row outlives changes to its line, and the
    // action is looked up at the press. With several lines of one kind, the first would answer for
    // all.
    connect(button, &QPushButton::clicked, this, [this, kind] {
        if (m_running != BridgeAction::none)
            return;
        // Found first: whoever acts on it may give this view new lines before the signal returns.
        const auto line = std::find_if(m_lines.cbegin(), m_lines.cend(),
                                       [kind](const BridgeLine& each) { return each.kind == kind; });
        const BridgeAction action = line == m_lines.cend() ? BridgeAction::none : line->action;
        if (action != BridgeAction::none)
            Q_EMIT actionRequested(action);
    });
    m_layout->addWidget(widget);
    widget->show();
    return row;
}

BridgeLinesView::BridgeLinesView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bridgeLines"));
    toolkit::setAccessibleRole(this, QAccessible::List);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
}

BridgeLinesView::~BridgeLinesView()
{
    // Frees the records only; the row widgets go with the view as its children.
    qDeleteAll(m_rows);
}

void BridgeLinesView::setLines(QList<BridgeLine> lines)
{
    // A failure belongs to the line as it was; a new answer about that line clears it.
    if (m_failure) {
        // Looks for the failed line in the old list, so this has to happen before m_lines is
        // replaced. The failure stays only if the new list has a line of that kind equal in every
        // compared field. If the sleep line went from 10 minutes to 0, for instance, it is
        // cleared.
        const auto failed = std::find_if(m_lines.cbegin(), m_lines.cend(),
                                         [&](const BridgeLine& line) { return line.action == m_failedAction; });
        const auto now = std::find_if(lines.cbegin(), lines.cend(), [&](const BridgeLine& line) {
            return failed != m_lines.cend() && line.kind == failed->kind;
        });
        if (failed == m_lines.cend() || now == lines.cend() || !(*now == *failed)) {
            m_failure.reset();
            m_failedAction = BridgeAction::none;
        }
    }
    m_lines = std::move(lines);
    render();
}

void BridgeLinesView::setActionRunning(BridgeAction action, bool running)
{
    // One slot for all actions: a call with running false frees it, whichever action is named.
    m_running = running ? action : BridgeAction::none;
    render();
}

void BridgeLinesView::setActionFailure(BridgeAction action, std::optional<QString> message)
{
    // The action is set before the message is moved away, and no message clears both, so the two
    // are set or empty together.
    m_failedAction = message ? action : BridgeAction::none;
    m_failure = std::move(message);
    render();
}

void BridgeLinesView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The sentences are built in code, so a new language needs a new render; the kinds are
    // unchanged, and rows and focus stay.
    if (event->type() == QEvent::LanguageChange)
        render();
}

// Without localizations it leaves the widgets as they are. The setters have already stored their
// values, so a later render shows them.
void BridgeLinesView::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    // The rows are made again only when the kinds listed change: a line that changes keeps its
    // widget, and the focus on it.
    bool same = m_rows.size() == m_lines.size();
    // Runs only when the sizes match, which keeps m_rows.at(i) in range, and stops at the first
    // kind that differs. The same kinds in another order also count as a change.
    for (qsizetype i = 0; same && i < m_lines.size(); ++i)
        same = m_rows.at(i)->kind == m_lines.at(i).kind;
    if (!same) {
        // Later: the press that led here may still be on its way out of a button of the row.
        for (Row* row : std::as_const(m_rows)) {
            // Hidden at once, because deleteLater() leaves the widget alive until control is back
            // in the event loop and it would show beside the new rows.
            row->widget->hide();
            row->widget->deleteLater();
            // The record can go right away: the button's handler holds the view and the kind, not
            // the row.
            delete row;
        }
        m_rows.clear();
        for (const BridgeLine& line : std::as_const(m_lines))
            m_rows.append(makeRow(line.kind));
    }

    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const BridgeLine& line = m_lines.at(i);
        Row* row = m_rows.at(i);
        row->mark->setPixmap(bridgeMark(line.state));
        row->mark->setProperty("state", int(line.state));
        row->text->setText(bridgeLineText(*l10n, line));
        // The failure is shown under the line whose action failed. Lines without an action are
        // left out first, so they can never match an m_failedAction of none.
        const bool failed = m_failure && line.action != BridgeAction::none && line.action == m_failedAction;
        if (failed)
            row->failure->setText(l10n->keepAwakeFailed(*m_failure));
        row->failure->setVisible(failed);
        QString name = bridgeLineAccessibleName(*l10n, line);
        // Added to the name so that a screen reader gives the failure together with the line when
        // the row takes the focus.
        if (failed)
            name += u' ' + row->failure->fullText();
        row->widget->setAccessibleName(name);
        const QString action = bridgeActionText(*l10n, line.action);
        row->button->setText(action);
        row->button->setVisible(!action.isEmpty());
        // Every button goes off while any action runs, not just the one pressed; the handler in
        // makeRow() tests m_running as well.
        row->button->setEnabled(m_running == BridgeAction::none);
    }
}

} // namespace quorvane
