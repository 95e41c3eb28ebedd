#pragma once

// The lines that say what keeps the bridge up, each with its mark (done, needs attention, could not
// be checked), its sentence and, where the person can act, its button. The end of the set-up and
// the check of a later start show them through this one widget. Each line takes the keyboard's
// focus, and its accessible name says first whether it is done or needs attention.

#include "app/services/bridge_check.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quorvane {

class AppLocalizations;

// The sentence of a line in the language of the set, dates in the computer's time zone.
QString bridgeLineText(const AppLocalizations& texts, const BridgeLine& line);
// What a screen reader reads for it: its state ("Done", "Needs attention", "Could not be checked"),
// then the sentence.
QString bridgeLineAccessibleName(const AppLocalizations& texts, const BridgeLine& line);
// The small mark of a line in that state: a check, a warning, or "could not be checked".
QPixmap bridgeMark(BridgeLineState state);
// The state's word, as a line's accessible name begins: "Done", "Needs attention", "Could not be checked".
QString bridgeStateName(const AppLocalizations& texts, BridgeLineState state);

// One line: it takes the keyboard's focus, so that a screen reader's user reaches each one with Tab,
// and shows where the focus is.
class BridgeLineRow final : public QWidget
{
public:
    explicit BridgeLineRow(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
// The label of the line's button; empty for a line without an action.
QString bridgeActionText(const AppLocalizations& texts, BridgeAction action);

class BridgeLinesView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BridgeLinesView)

public:
    explicit BridgeLinesView(QWidget* parent = nullptr);
    ~BridgeLinesView() override;

    // Shows these lines, in their order; lines of the same kind keep their widgets (and focus).
    void setLines(QList<BridgeLine> lines);

    // While its action runs the button is off and says so; a failure shows under the line until
    // the next setActionFailure or setLines that changes the line.
    void setActionRunning(BridgeAction action, bool running);
    void setActionFailure(BridgeAction action, std::optional<QString> message);

Q_SIGNALS:
    void actionRequested(quorvane::BridgeAction action);

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Row;
    Row* makeRow(BridgeLineKind kind);
    void render();

    QList<BridgeLine> m_lines;
    QList<Row*> m_rows;
    QVBoxLayout* m_layout = nullptr;
    BridgeAction m_running = BridgeAction::none;
    BridgeAction m_failedAction = BridgeAction::none;
    std::optional<QString> m_failure;
};

} // namespace quorvane
