#pragma once

// Shared pieces of the screen tests: a root that installs a text set, widget lookup by object
// name among the visible widgets, and fakes for the app's services.

#include "toolkit/text_label.h"
#include "app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/navigator.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QRadioButton>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace testsupport {

// What subnet detection gives for one /24 (none for nothing), as a computer with one network has it.
inline QList<quorvane::LocalSubnet> subnetsOf(const std::optional<QString>& cidr)
{
    if (!cidr)
        return {};
    QString address = *cidr;
    address.replace(QStringLiteral(".0/24"), QStringLiteral(".23"));
    return {quorvane::LocalSubnet{*cidr, QStringLiteral("en0"), address}};
}

// These tests click right after navigating. A newly shown screen ignores presses for the
// double-click interval, so they run without one; the test of that guard sets it back.
inline void clickRightAfterNavigating()
{
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
}
Q_COREAPP_STARTUP_FUNCTION(clickRightAfterNavigating)

class TestRoot final : public QWidget, public quorvane::LocalizationsScope
{
public:
    explicit TestRoot(const QString& language = QStringLiteral("en")) : m_navigator(new toolkit::Navigator(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_navigator);
        resize(520, 760);
        setLanguage(language);
    }

    const quorvane::AppLocalizations* localizations() const override { return m_l10n.get(); }
    toolkit::Navigator* navigator() const { return m_navigator; }

    void setLanguage(const QString& language)
    {
        m_l10n = quorvane::lookupAppLocalizations(QLocale(language));
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(m_navigator, &change);
    }

private:
    std::unique_ptr<quorvane::AppLocalizations> m_l10n;
    toolkit::Navigator* m_navigator;
};

// The one widget of that name that a person can see right now.
template <typename T> T* visible(QWidget* root, const QString& name)
{
    T* found = nullptr;
    for (T* w : root->findChildren<T*>(name)) {
        if (w->isVisibleTo(root->window())) {
            if (found)
                return nullptr; // ambiguous: the test should be more precise
            found = w;
        }
    }
    return found;
}

// What a label says: the text as set, not the form a TextLabel shows at its width (elided, joined).
inline QString textOf(const QLabel* label)
{
    if (const auto* textLabel = qobject_cast<const toolkit::TextLabel*>(label))
        return textLabel->fullText();
    return label->text();
}

inline bool isVisibleNamed(QWidget* root, const QString& name)
{
    return visible<QWidget>(root, name) != nullptr;
}

inline void click(QWidget* root, const QString& name)
{
    auto* button = visible<QAbstractButton>(root, name);
    QVERIFY2(button, qPrintable(QStringLiteral("no visible button ") + name));
    QVERIFY2(button->isEnabled(), qPrintable(QStringLiteral("button disabled: ") + name));
    // A radio button reacts on its indicator and label, not on the empty rest of its row.
    const QPoint at = qobject_cast<QRadioButton*>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

} // namespace testsupport

#include <QElapsedTimer>
#include <QPointer>
#include <any>
#include <qcoro/qcorosignal.h>

namespace testsupport {

// Holds an operation open until the test releases it with a value (or an exception to throw).
class Gate final : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    QStringList lastArgs;
    std::any value;
    std::exception_ptr failure;

    int waiting = 0;

    void release(std::any v)
    {
        value = std::move(v);
        open();
    }
    void fail(std::exception_ptr e)
    {
        failure = std::move(e);
        open();
    }

private:
    // The signal reaches its awaiters through the event loop; run it until every one has resumed,
    // so the test sees the screen as a person would right after the operation ended.
    void open()
    {
        Q_EMIT released();
        QElapsedTimer clock;
        clock.start();
        while (waiting > 0 && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

public:
Q_SIGNALS:
    void released();
};

template <typename T> QCoro::Task<T> awaitGate(QPointer<Gate> gate)
{
    ++gate->waiting;
    co_await qCoro(gate.data(), &Gate::released);
    --gate->waiting;
    if (gate->failure)
        std::rethrow_exception(gate->failure);
    co_return std::any_cast<T>(gate->value);
}

} // namespace testsupport
