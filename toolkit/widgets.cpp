#include "toolkit/widgets.h"

#include <QStyle>

#include "toolkit/accessibility.h"
#include "toolkit/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace toolkit {

ScrollColumn::ScrollColumn(int maxWidth, QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes through the controls inside and scrolls each into view; the area itself is no stop.
    setFocusPolicy(Qt::NoFocus);

    auto* viewport = new QWidget(this);
    auto* outer = new QHBoxLayout(viewport);
    outer->setContentsMargins(16, 24, 16, 24);
    auto* inner = new QWidget(viewport);
    inner->setMaximumWidth(maxWidth);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    outer->addStretch(0);
    outer->addWidget(inner, 1, Qt::AlignTop);
    outer->addStretch(0);
    setWidget(viewport);
}

QWidget* ScrollColumn::content() const
{
    return m_column->parentWidget();
}

QPushButton* makeButton(ButtonKind kind, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    static const char* const names[] = {"filled", "outlined", "tonal", "text"};
    button->setProperty("variant", QLatin1String(names[static_cast<int>(kind)]));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(true); // Enter on a focused button presses it
    // macOS leaves buttons out of the Tab chain unless full keyboard access is on.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

namespace {

class IconButton final : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Space works through QAbstractButton; Enter does the same here, as on the other buttons.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (menu() && popupMode() == QToolButton::InstantPopup)
                showMenu();
            else
                click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

} // namespace

QToolButton* makeIconButton(const QIcon& icon, QWidget* parent)
{
    auto* button = new IconButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

Card::Card(QWidget* parent, bool clickable) : QFrame(parent), m_clickable(clickable)
{
    setProperty("card", true);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
    installAccessibility();
    if (clickable) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
}

void Card::click()
{
    if (m_clickable && isEnabled())
        Q_EMIT clicked();
}

void Card::mousePressEvent(QMouseEvent* event)
{
    if (m_clickable && event->button() == Qt::LeftButton) {
        m_pressed = true;
        return;
    }
    QFrame::mousePressEvent(event);
}

void Card::mouseReleaseEvent(QMouseEvent* event)
{
    // A click is a press and a release on the card; a release alone (its press went elsewhere or
    // was ignored) is not.
    const bool pressed = std::exchange(m_pressed, false);
    if (m_clickable && event->button() == Qt::LeftButton) {
        if (pressed && rect().contains(event->position().toPoint()))
            click();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void Card::keyPressEvent(QKeyEvent* event)
{
    if (m_clickable &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        click();
        return;
    }
    QFrame::keyPressEvent(event);
}

TextLabel* makeLabel(const QString& textStyle, QWidget* parent, Qt::Alignment align)
{
    auto* label = new TextLabel(parent);
    if (!textStyle.isEmpty())
        label->setProperty("textStyle", textStyle);
    label->setWordWrap(true);
    label->setAlignment(align);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Selecting by mouse would make it a click-focus widget, which screen readers list as focusable.
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

} // namespace toolkit

#include <QPainter>
#include <QTimer>

namespace toolkit {

ProgressIndicator::ProgressIndicator(int diameter, QWidget* parent, QColor color)
    : QWidget(parent), m_diameter(diameter), m_color(color.isValid() ? color : theme::color::primary),
      m_timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    setAccessibleRole(this, QAccessible::ProgressBar);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

QSize ProgressIndicator::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void ProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, std::max(2, m_diameter / 8));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = pen.widthF();
    painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

void ProgressIndicator::showEvent(QShowEvent* event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void ProgressIndicator::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace toolkit

namespace toolkit {

TextLabel* makeFieldError(QWidget* parent, const QString& objectName)
{
    TextLabel* label = makeLabel(QStringLiteral("small"), parent, Qt::AlignLeft);
    label->setObjectName(objectName);
    label->setProperty("tone", QStringLiteral("error"));
    label->hide();
    return label;
}

void setFieldError(QWidget* field, TextLabel* error, const QString& message)
{
    field->setProperty("invalid", !message.isEmpty());
    field->setAccessibleDescription(message);
    field->style()->unpolish(field);
    field->style()->polish(field);
    error->setText(message);
    error->setVisible(!message.isEmpty());
}

} // namespace toolkit
