#include "toolkit/accessibility.h"

#include "toolkit/text_label.h"
#include "toolkit/widgets.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>

namespace toolkit {

namespace {

constexpr char roleProperty[] = "toolkitAccessibleRole";

QString plainText(const QLabel* label)
{
    if (const auto* textLabel = qobject_cast<const TextLabel*>(label))
        return textLabel->fullText(); // not the elided or joined form on screen
    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// A widget whose role is set by the toolkit rather than by its class. The role is read each time,
// so a line can turn into an alert and back.
class RoleOverride final : public QAccessibleWidget
{
public:
    explicit RoleOverride(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override
    {
        return QAccessible::Role(widget()->property(roleProperty).toInt());
    }

    QString text(QAccessible::Text t) const override
    {
        QString value = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && value.isEmpty())
            if (const auto* label = qobject_cast<const QLabel*>(widget()))
                value = plainText(label);
        return value;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QAccessible::Role r = role();
        if (r == QAccessible::Dialog)
            s.modal = true;
        if (r == QAccessible::ProgressBar)
            s.busy = true; // the toolkit's own indicators never know how far they are
        return s;
    }
};

// A clickable card is one button: its name says what it is, and the icon and text drawn inside it
// are not read a second time.
class AccessibleCard final : public QAccessibleWidget
{
public:
    explicit AccessibleCard(Card* card) : QAccessibleWidget(card, QAccessible::Button) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        QString value = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && value.isEmpty()) {
            QStringList parts;
            for (const QLabel* label : widget()->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    parts << plainText(label);
            value = parts.join(QLatin1Char(' '));
        }
        return value;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction() && widget()->isEnabled())
            static_cast<Card*>(widget())->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->property(roleProperty).isValid())
        return new RoleOverride(widget);
    if (className == QLatin1String(Card::staticMetaObject.className()))
        if (auto* card = qobject_cast<Card*>(object); card && card->isClickable())
            return new AccessibleCard(card);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed)
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    installAccessibility();
    widget->setProperty(roleProperty, int(role));
}

void setAlert(QWidget* label, bool alert)
{
    const bool was = label->property(roleProperty).toInt() == int(QAccessible::AlertMessage);
    setAccessibleRole(label, alert ? QAccessible::AlertMessage : QAccessible::StaticText);
    // A line already on screen that turns into a failure: tell screen readers, as a newly shown
    // alert would.
    if (alert && !was && label->isVisible()) {
        QAccessibleEvent event(label, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace toolkit
