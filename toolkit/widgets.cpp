#include "toolkit/widgets.h"

#include <QStyle>

#include "toolkit/accessibility.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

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

namespace {

// The card's soft shadow: its rounded shape, blurred, 1 px down, black at 60/255.
constexpr int shadowRadius = 12; // the card's corner (the theme's border-radius)
constexpr int shadowBox = 1;     // half a box blur's width; three passes make it near Gaussian
constexpr int shadowSpread = 3 * shadowBox;
constexpr int shadowOffset = 1;
constexpr int shadowAlpha = 60;

// One pass of a box blur over the alpha of a premultiplied black image, along rows or columns.
void boxBlurAlpha(QImage& image, int half, bool rows)
{
    const int lines = rows ? image.height() : image.width();
    const int length = rows ? image.width() : image.height();
    std::vector<int> in(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        const auto at = [&](int i) -> QRgb& {
            return reinterpret_cast<QRgb*>(image.scanLine(rows ? line : i))[rows ? i : line];
        };
        for (int i = 0; i < length; ++i)
            in[size_t(i)] = qAlpha(at(i));
        int sum = 0;
        for (int i = -half; i <= half; ++i)
            sum += (i >= 0 && i < length) ? in[size_t(i)] : 0;
        const int width = 2 * half + 1;
        for (int i = 0; i < length; ++i) {
            at(i) = qRgba(0, 0, 0, (sum + width / 2) / width);
            const int out = i - half, next = i + half + 1;
            sum += (next < length ? in[size_t(next)] : 0) - (out >= 0 ? in[size_t(out)] : 0);
        }
    }
}

// The shadow of a rounded square with one pixel of straight edge, blurred once per pixel ratio:
// its corners, edges and middle stretch to any card (a nine-patch). Kept as images, which, unlike
// pixmaps, may outlive the application object.
const QImage& shadowTile(qreal dpr)
{
    static std::map<qreal, QImage> tiles;
    const auto found = tiles.find(dpr);
    if (found != tiles.end())
        return found->second;
    const int corner = shadowSpread + shadowRadius;
    const int side = 2 * corner + 1;
    QImage image(QSize(side, side) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, shadowAlpha));
        painter.drawRoundedRect(QRectF(shadowSpread, shadowSpread, side - 2 * shadowSpread, side - 2 * shadowSpread),
                                shadowRadius, shadowRadius);
    }
    const int half = qRound(shadowBox * dpr);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurAlpha(image, half, true);
        boxBlurAlpha(image, half, false);
    }
    return tiles.emplace(dpr, std::move(image)).first->second;
}

// Painted by a sibling just below the card, which follows it. A QGraphicsDropShadowEffect would
// draw the card and everything in it into a pixmap and blur that at every repaint: most of the
// first screen's painting, and a pixmap kept per card.
class CardShadow final : public QWidget
{
public:
    explicit CardShadow(Card* card) : QWidget(card->parentWidget()), m_card(card)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        card->installEventFilter(this);
        // Usually deleted with the parent they share; a card deleted alone, or never given a
        // parent, takes its shadow with it.
        connect(card, &QObject::destroyed, this, &QObject::deleteLater);
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_card)
            return false;
        switch (event->type()) {
        case QEvent::ParentChange:
            // Never a window of its own: without a parent it waits, hidden.
            setParent(m_card->parentWidget());
            follow();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        const QImage& tile = shadowTile(devicePixelRatioF());
        const int c = shadowSpread + shadowRadius;
        const int w = width(), h = height();
        if (w < 2 * c || h < 2 * c)
            return;
        const qreal dpr = tile.devicePixelRatio();
        const auto source = [dpr](int x, int y, int sw, int sh) {
            return QRectF(x * dpr, y * dpr, sw * dpr, sh * dpr);
        };
        QPainter painter(this);
        const int xs[] = {0, c, w - c}, ws[] = {c, w - 2 * c, c};
        const int ys[] = {0, c, h - c}, hs[] = {c, h - 2 * c, c};
        const int txs[] = {0, c, c + 1}, tws[] = {c, 1, c};
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                painter.drawImage(QRectF(xs[column], ys[row], ws[column], hs[row]), tile,
                                  source(txs[column], txs[row], tws[column], tws[row]));
    }

private:
    void follow()
    {
        // It always has the card's parent (ParentChange keeps it so), or none.
        if (!parentWidget()) {
            hide();
            return;
        }
        setGeometry(m_card->geometry().adjusted(-shadowSpread, shadowOffset - shadowSpread, shadowSpread,
                                                shadowOffset + shadowSpread));
        stackUnder(m_card);
        setVisible(m_card->isVisibleTo(parentWidget()));
    }

    Card* m_card;
};

} // namespace

Card::Card(QWidget* parent, bool clickable) : QFrame(parent), m_clickable(clickable)
{
    setProperty("card", true);
    new CardShadow(this);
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
