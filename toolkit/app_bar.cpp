/*
 * Lays out one row: the back button, then the title or a widget in its place, then the action
 * buttons. The title slot takes the stretch, which pushes the actions to the right end in the
 * order they were added. A click on the back button is only passed on as backRequested, so whoever
 * owns the bar decides what going back means.
 */
#include "toolkit/app_bar.h"

#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace toolkit {

AppBar::AppBar(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
    , m_back(makeIconButton(theme::icon(theme::Icon::ArrowBack), this))
    , m_title(new QLabel(this))
{
    setObjectName(QStringLiteral("appBar"));
    // With the margins of 8 above and below, 48 pixels of height remain for the buttons and the
    // title.
    setFixedHeight(64);
    m_layout->setContentsMargins(8, 8, 8, 8);
    m_layout->setSpacing(8);

    m_back->setObjectName(QStringLiteral("backButton"));
    // Hidden until setBackVisible(true).
    m_back->setVisible(false);
    connect(m_back, &QToolButton::clicked, this, &AppBar::backRequested);

    m_title->setObjectName(QStringLiteral("appBarTitle"));
    m_title->setProperty("textStyle", QStringLiteral("title"));

    m_layout->addWidget(m_back);
    m_layout->addWidget(m_title, 1);
    m_actionsAt = m_layout->count();
    retranslate();
}

void AppBar::setTitle(const QString& text)
{
    m_title->setText(text);
    m_title->setVisible(true);
    // The widget is hidden, not deleted; it stays in the layout until setTitleWidget replaces it.
    if (m_titleWidget)
        m_titleWidget->hide();
}

void AppBar::setTitleWidget(QWidget* widget)
{
    // The bar owns the title widget: a new one destroys the one before, so callers must not keep
    // using the old pointer.
    delete m_titleWidget;
    m_titleWidget = widget;
    m_title->setVisible(false);
    // The hidden label keeps its place in the layout and so marks where the widget goes, ahead of
    // the actions.
    m_layout->insertWidget(m_layout->indexOf(m_title), widget, 1, Qt::AlignLeft | Qt::AlignVCenter);
}

QToolButton* AppBar::addAction(const QIcon& icon, const QString& toolTip)
{
    QToolButton* button = makeIconButton(icon, this);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    m_layout->addWidget(button);
    return button;
}

void AppBar::setBackVisible(bool visible)
{
    m_back->setVisible(visible);
}

void AppBar::retranslate()
{
    // The toolkit's own text, like the rest of Qt's built-in texts, comes from the translator.
    m_back->setToolTip(tr("Back"));
    m_back->setAccessibleName(tr("Back"));
}

void AppBar::changeEvent(QEvent* event)
{
    // Covers the back button alone; action tool tips and the title keep the text their caller gave
    // them.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

} // namespace toolkit
