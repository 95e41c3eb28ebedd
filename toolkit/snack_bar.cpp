#include "toolkit/snack_bar.h"

#include "toolkit/accessibility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace toolkit {

SnackBar::SnackBar(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    m_label->setObjectName(QStringLiteral("snackBarText"));
    m_label->setWordWrap(true);
    // A passing message: read out when it shows, under its own words.
    setAccessibleRole(m_label, QAccessible::AlertMessage);
    layout->addWidget(m_label);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void SnackBar::showMessage(const QString& text, std::chrono::milliseconds duration)
{
    m_label->setText(text);
    reposition();
    show();
    raise();
    m_timer->start(duration);
}

QString SnackBar::text() const
{
    return isVisible() ? m_label->text() : QString();
}

void SnackBar::reposition()
{
    auto* host = parentWidget();
    if (!host)
        return;
    const int margin = 12;
    const int width = std::min(host->width() - 2 * margin, 480);
    setFixedWidth(std::max(width, 100));
    adjustSize();
    move((host->width() - this->width()) / 2, host->height() - height() - margin);
}

} // namespace toolkit
