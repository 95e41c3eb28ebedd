// A double-click through the window on a control that navigates: its second click must not
// reach the screen that comes up under the pointer. Runs with the platform's double-click interval.

#include "app/quorvane_app.h"
#include "app/screens/landing_screen.h"
#include "app/screens/pbx_scan_screen.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"
#include "ui_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

using namespace quorvane;
using testsupport::visible;

namespace {

struct Calls {
    int detect = 0;
    int scan = 0;
};

AppServices greekServicesCounting(Calls* calls)
{
    AppServices services;
    services.preferredLanguages = [] { return QStringList{QStringLiteral("el")}; };
    services.detectLocalSubnets = [calls]() -> QCoro::Task<QList<LocalSubnet>> {
        ++calls->detect;
        co_return testsupport::subnetsOf(QStringLiteral("127.0.0.0/24"));
    };
    services.scan = [calls](QString, int, std::function<void()>,
                            std::function<void(int, int)>) -> QCoro::Task<QList<PbxScanResult>> {
        ++calls->scan;
        co_return QList<PbxScanResult>{};
    };
    return services;
}

// The rectangle of a widget in its top-level window's coordinates.
QRect inWindow(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

bool isUnder(const QWidget* widget, const QPoint& point)
{
    if (!widget)
        return false;
    const QWidget* hit = widget->window()->childAt(point);
    return hit && (hit == widget || widget->isAncestorOf(hit));
}

} // namespace

class TestDoubleClick final : public QObject
{
    Q_OBJECT

    int interval = 0;
    Calls calls;
    std::unique_ptr<QuorvaneApp> app;

    QWindow* window() const { return app->windowHandle(); }
    void waitOutTheGuard() const { QTest::qWait(interval + 50); }

    template <typename T> T* shown(const char* name) const { return visible<T>(app.get(), QLatin1String(name)); }

    // Where the device selection's P card and the landing's search button overlap, measured by
    // going there deliberately.
    QPoint cardOverSearchButton()
    {
        const QRect card = inWindow(shown<toolkit::Card>("modelP"));
        QTest::mouseClick(window(), Qt::LeftButton, {}, card.center());
        waitOutTheGuard();
        const QRect search = inWindow(shown<QPushButton>("searchPbx"));
        app->navigator()->back();
        waitOutTheGuard();
        return card.intersected(search).center();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(-1); // the platform's own
        interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        QVERIFY(interval > 0);
        toolkit::theme::apply(*qApp); // the real sizes decide what lies under the pointer
    }

    void init()
    {
        calls = {};
        app = std::make_unique<QuorvaneApp>(greekServicesCounting(&calls));
        app->resize(520, 760);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        waitOutTheGuard();
    }

    void cleanup() { app.reset(); }

    void doubleClickOnModelCardStopsAtLanding()
    {
        const QPoint at = cardOverSearchButton();
        QVERIFY(isUnder(shown<toolkit::Card>("modelP"), at));

        QTest::mouseDClick(window(), Qt::LeftButton, {}, at);
        auto* landing = qobject_cast<LandingScreen*>(app->navigator()->top());
        QVERIFY(landing);
        QCOMPARE(landing->model(), QStringLiteral("P"));
        // The second click had somewhere to go.
        QVERIFY(isUnder(shown<QPushButton>("searchPbx"), at));
    }

    void doubleClickOnSearchDoesNotStartAScan()
    {
        QTest::mouseClick(window(), Qt::LeftButton, {}, inWindow(shown<toolkit::Card>("modelS")).center());
        waitOutTheGuard();
        auto* search = shown<QPushButton>("searchPbx");
        QCOMPARE(search->text(), QStringLiteral("Αναζήτηση στοιχείων τηλεφωνικού κέντρου"));
        const QRect searchRect = inWindow(search);

        // Measure where "Start search" comes up, with the network it will search named above it,
        // then return to the landing screen.
        search->click();
        QTRY_VERIFY(shown<QLabel>("searchNetwork"));
        const QRect startRect = inWindow(shown<QPushButton>("startSearch"));
        app->navigator()->back();
        waitOutTheGuard();
        const QPoint at = searchRect.intersected(startRect).center();
        QVERIFY(isUnder(shown<QPushButton>("searchPbx"), at));

        const int detectedBefore = calls.detect;
        QTest::mouseDClick(window(), Qt::LeftButton, {}, at);
        QVERIFY(qobject_cast<PbxScanScreen*>(app->navigator()->top()));
        QTRY_VERIFY(shown<QLabel>("searchNetwork"));
        QTest::qWait(50);
        // The page looked at the networks to name the one to search; nothing was scanned.
        QCOMPARE(calls.detect, detectedBefore + 1);
        QCOMPARE(calls.scan, 0);
        QVERIFY(isUnder(shown<QPushButton>("startSearch"), at));

        // A deliberate click once the interval has passed is a click.
        waitOutTheGuard();
        QTest::mouseClick(window(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(calls.scan, 1);
    }
};

QTEST_MAIN(TestDoubleClick)
#include "tst_double_click.moc"
