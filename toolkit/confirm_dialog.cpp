/*
 * Asks a question in a child widget laid over the whole window, without a nested event loop:
 * open() returns at once, and the answer is ready when finished() is emitted. Both buttons, Escape
 * and a press on the backdrop lead to finish(), which stores the answer, gives the focus back and
 * schedules deletion. If the dialog is destroyed while still open, the destructor signals instead.
 * Mouse presses, keys and Tab stop here and do not reach the widgets below.
 */
#include "toolkit/confirm_dialog.h"

#include "toolkit/accessibility.h"
#include "toolkit/widgets.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace toolkit {

// The parent is the window, not `context`, so `context` must already sit in its window: for a
// widget without a parent, window() is the widget itself.
ConfirmDialog::ConfirmDialog(QWidget* context, const Texts& texts, bool destructive)
    : QWidget(context->window())
{
    setObjectName(QStringLiteral("confirmDialog"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::NoFocus);

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("dialogPanel"));
    // The backdrop is only paint; screen readers meet the question as a modal dialog with its title.
    setAccessibleRole(m_panel, QAccessible::Dialog);
    m_panel->setAccessibleName(texts.title);
    m_panel->setAccessibleDescription(texts.message);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    auto* title = makeLabel(QStringLiteral("title"), m_panel, Qt::AlignLeft);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setText(texts.title);
    title->setWordWrap(true);
    auto* message = makeLabel(QStringLiteral("secondary"), m_panel, Qt::AlignLeft);
    message->setObjectName(QStringLiteral("dialogMessage"));
    message->setText(texts.message);
    message->setWordWrap(true);

    m_cancel = makeButton(ButtonKind::Text, texts.cancel, m_panel);
    m_cancel->setObjectName(QStringLiteral("dialogCancel"));
    m_confirm = makeButton(ButtonKind::Filled, texts.confirm, m_panel);
    m_confirm->setObjectName(QStringLiteral("dialogConfirm"));
    if (destructive)
        m_confirm->setProperty("tone", QStringLiteral("danger"));
    // Enter acts on the focused button, as in any dialog.
    m_cancel->setAutoDefault(true);
    m_confirm->setAutoDefault(true);
    m_cancel->setMinimumWidth(88);
    m_confirm->setMinimumWidth(88);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);

    column->addWidget(title);
    column->addWidget(message);
    column->addLayout(buttons);
    setTabOrder(m_cancel, m_confirm);
    // open() focuses this proxy, so it must be set by then. For a destructive question, an Enter
    // pressed right away cancels.
    setFocusProxy(destructive ? m_cancel : m_confirm);

    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { finish(true); });
    // The dialog is in no layout, so it learns of the window's resizes by watching it.
    parentWidget()->installEventFilter(this);
    // An explicit hide keeps the dialog down when the window is shown later; Qt would otherwise
    // show it along with its parent.
    hide();
}

ConfirmDialog::~ConfirmDialog()
{
    // Listeners can still read answer() here, which is empty, because the members outlive this
    // body.
    if (!m_finished) {
        m_finished = true;
        Q_EMIT finished();
    }
}

void ConfirmDialog::open()
{
    // Read before the focus moves, or finish() would have no way back to it.
    m_previousFocus = QApplication::focusWidget();
    coverWindow();
    raise();
    show();
    focusProxy()->setFocus(Qt::PopupFocusReason);
}

// The 48 leaves a margin of 24 on each side. A window 360 wide gives a panel of 312, and one 1000
// wide gives the full 400.
void ConfirmDialog::coverWindow()
{
    setGeometry(parentWidget()->rect());
    // As wide as a phone-style dialog gets in this window; as tall as its wrapped text needs.
    const int width = qMax(0, qMin(400, rect().width() - 48));
    QLayout* layout = m_panel->layout();
    // Wrapped text makes the height depend on the width, so the layout is asked for the height at
    // this width.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
    QRect panel(0, 0, width, qMin(height, rect().height() - 48));
    panel.moveCenter(rect().center());
    m_panel->setGeometry(panel);
}

void ConfirmDialog::finish(std::optional<bool> answer)
{
    if (m_finished)
        return;
    // Set before anything below can run other code, so a second trigger is ignored and the
    // destructor does not signal again.
    m_finished = true;
    m_answer = answer;
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    Q_EMIT finished();
    // Not a plain delete: this often runs inside a button's clicked signal or the dialog's own
    // event handler.
    deleteLater();
}

void ConfirmDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Black at 82 of 255, about a third opaque, so the window stays visible underneath.
    painter.fillRect(rect(), QColor(0, 0, 0, 0x52));
}

void ConfirmDialog::mousePressEvent(QMouseEvent* event)
{
    // Presses on the panel's own surface stay there; the backdrop is "outside".
    if (!m_panel->geometry().contains(event->position().toPoint()))
        finish(std::nullopt);
    event->accept();
}

void ConfirmDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    // Nothing typed here reaches the screen below.
    event->accept();
}

bool ConfirmDialog::focusNextPrevChild(bool next)
{
    // Tab goes round the two buttons; the screen below is out of reach while the question is open.
    QWidget* current = QApplication::focusWidget();
    // With two buttons, forward and backward lead to the same one, and `next` changes only the
    // focus reason. Focus found anywhere else goes to cancel.
    QWidget* target = current == m_cancel ? m_confirm : m_cancel;
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ConfirmDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        const QSize size = m_panel->sizeHint().boundedTo(rect().size() - QSize(48, 48));
        m_panel->setGeometry(QRect(QPoint(), size).translated(rect().center() - QRect(QPoint(), size).center()));
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace toolkit
