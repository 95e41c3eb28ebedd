#include "toolkit/app_bar.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/widgets.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

using namespace std::chrono_literals;
using toolkit::Navigator;
using toolkit::Screen;

namespace {

class Page final : public Screen
{
public:
    explicit Page(QString name, QWidget* parent = nullptr) : Screen(parent)
    {
        setObjectName(std::move(name));
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        button = new QPushButton(QStringLiteral("Go"), body);
        card = new toolkit::Card(body, true);
        card->setMinimumHeight(60);
        layout->addWidget(button);
        layout->addWidget(card);
        setBody(body);
    }
    QPushButton* button;
    toolkit::Card* card;
    int retranslations = 0;
    int paints = 0;
    void runAfterFirstFrame(std::function<void()> work) { afterFirstFrame(std::move(work)); }

protected:
    void retranslate() override { ++retranslations; }
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        Screen::paintEvent(event);
    }
};

// Pushes a page for a result and records what came back, as a screen's coroutine would.
struct Waiter {
    bool finished = false;
    std::optional<int> value;
    bool callerWasShown = false;
};

QCoro::Task<> awaitResult(Navigator* nav, Screen* caller, Screen* page, Waiter* out)
{
    QPointer<Screen> self(caller);
    out->value = co_await nav->pushForResult<int>(page);
    out->callerWasShown = self && self->isShown();
    out->finished = true;
}

} // namespace

class TestNavigator final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Most tests click right after navigating; the guard's own test sets an interval.
    void init() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(0); }

    // A screen takes its texts once it has a place in the tree, whether it was built there (as the
    // app builds them) or moved in.
    void screensGetTheirTextsWhenPushed()
    {
        Navigator nav;
        auto* moved = new Page(QStringLiteral("moved"));
        nav.push(moved);
        QCOMPARE(moved->retranslations, 1);
        for (int way = 0; way < 3; ++way) {
            auto* built = new Page(QStringLiteral("built"), &nav);
            QCOMPARE(built->retranslations, 0);
            if (way == 0)
                nav.push(built);
            else if (way == 1)
                nav.replace(nav.top(), built);
            else
                nav.replaceAll(built);
            QCOMPARE(built->retranslations, 1);
            QCOMPARE(nav.top(), built);
        }
    }

    // Work put off past the first frame runs once, after the screen was painted; a screen that
    // nothing draws still runs it.
    void afterFirstFrameRunsOnceAfterThePaint()
    {
        Navigator nav;
        nav.resize(300, 400);
        auto* page = new Page(QStringLiteral("page"), &nav);
        int runs = 0;
        int paintsBefore = -1;
        page->runAfterFirstFrame([&] {
            ++runs;
            paintsBefore = page->paints;
        });
        nav.push(page);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        QTRY_COMPARE(runs, 1);
        QVERIFY(paintsBefore > 0);
        QTest::qWait(150);
        QCOMPARE(runs, 1);

        Page unseen(QStringLiteral("unseen"));
        int unseenRuns = 0;
        unseen.runAfterFirstFrame([&] { ++unseenRuns; });
        QTRY_COMPARE(unseenRuns, 1);
        QCOMPARE(unseen.paints, 0);
    }

    void pushPopAndBackControl()
    {
        Navigator nav;
        auto* first = new Page(QStringLiteral("first"));
        auto* second = new Page(QStringLiteral("second"));
        nav.push(first);
        QVERIFY(!first->appBar()->backButton()->isVisibleTo(first));
        nav.push(second);
        QCOMPARE(nav.top(), second);
        QVERIFY(second->appBar()->backButton()->isVisibleTo(second));
        QVERIFY(first->isShown());

        QPointer<Screen> gone(second);
        QTest::mouseClick(second->appBar()->backButton(), Qt::LeftButton);
        QCOMPARE(nav.top(), first);
        QVERIFY(!second->isShown());
        QTRY_VERIFY(gone.isNull()); // deleted later, so late results find it gone

        nav.pop(); // the first screen has no way back
        QCOMPARE(nav.top(), first);
    }

    void pushForResultCompletesWithValueOrNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("popped with a value") << 0 << std::optional<int>(42);
        QTest::newRow("back control") << 1 << std::optional<int>();
        QTest::newRow("value of another type") << 2 << std::optional<int>();
    }

    void pushForResultCompletesWithValueOrNothing()
    {
        QFETCH(int, how);
        QFETCH(std::optional<int>, expected);
        Navigator nav;
        auto* caller = new Page(QStringLiteral("caller"));
        nav.push(caller);
        auto* page = new Page(QStringLiteral("page"));
        Waiter waiter;
        awaitResult(&nav, caller, page, &waiter);
        QVERIFY(!waiter.finished);
        if (how == 0)
            page->pop(42);
        else if (how == 1)
            nav.back();
        else
            page->pop(QStringLiteral("text"));
        QVERIFY(waiter.finished);
        QCOMPARE(waiter.value, expected);
        QVERIFY(waiter.callerWasShown); // the caller is on top again when it resumes
    }

    void replaceKeepsTheRestAndReplaceAllLeavesOne()
    {
        Navigator nav;
        auto* a = new Page(QStringLiteral("a"));
        auto* b = new Page(QStringLiteral("b"));
        nav.push(a);
        nav.push(b);
        auto* c = new Page(QStringLiteral("c"));
        nav.replace(b, c);
        QCOMPARE(nav.screens(), (QList<Screen*>{a, c}));
        QVERIFY(c->appBar()->backButton()->isVisibleTo(c));

        // A screen waiting for a result from a page that replaceAll removes resumes with nothing
        // and sees that it is no longer shown.
        auto* d = new Page(QStringLiteral("d"));
        Waiter waiter;
        awaitResult(&nav, c, d, &waiter);
        auto* only = new Page(QStringLiteral("only"));
        nav.replaceAll(only);
        QCOMPARE(nav.screens(), (QList<Screen*>{only}));
        QVERIFY(waiter.finished);
        QVERIFY(!waiter.value);
        QVERIFY(!waiter.callerWasShown);
        QVERIFY(!only->appBar()->backButton()->isVisibleTo(only));
    }

    void destroyingTheStackResumesWaiters()
    {
        Waiter waiter;
        {
            Navigator nav;
            auto* caller = new Page(QStringLiteral("caller"));
            nav.push(caller);
            awaitResult(&nav, caller, new Page(QStringLiteral("page")), &waiter);
        }
        QVERIFY(waiter.finished);
        QVERIFY(!waiter.callerWasShown);
    }

    void newTopIgnoresTheMouseForTheDoubleClickInterval_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("push") << "push";
        QTest::newRow("pop") << "pop";
        QTest::newRow("replace") << "replace";
        QTest::newRow("replaceAll") << "replaceAll";
    }

    void newTopIgnoresTheMouseForTheDoubleClickInterval()
    {
        QFETCH(QString, change);
        constexpr int interval = 500;
        Navigator nav;
        nav.resize(520, 760);
        auto* a = new Page(QStringLiteral("a"));
        auto* b = new Page(QStringLiteral("b"));
        nav.push(a);
        nav.push(b);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        QPushButton outside(QStringLiteral("Elsewhere"));
        outside.show();

        QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval);
        Page* shown = a;
        if (change == QLatin1String("push"))
            nav.push(shown = new Page(QStringLiteral("c")));
        else if (change == QLatin1String("pop"))
            nav.pop();
        else if (change == QLatin1String("replace"))
            nav.replace(b, shown = new Page(QStringLiteral("c")));
        else
            nav.replaceAll(shown = new Page(QStringLiteral("c")));
        QCOMPARE(nav.top(), shown);

        QSignalSpy clicks(shown->button, &QPushButton::clicked);
        QSignalSpy cardClicks(shown->card, &toolkit::Card::clicked);
        QTest::mouseClick(shown->button, Qt::LeftButton);
        QTest::mouseDClick(shown->button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 0);
        QVERIFY(!shown->button->isDown());
        // Keys are never held back, and neither is a widget outside the stack.
        QTest::keyClick(shown->button, Qt::Key_Space);
        QCOMPARE(clicks.count(), 1);
        QSignalSpy outsideClicks(&outside, &QPushButton::clicked);
        QTest::mouseClick(&outside, Qt::LeftButton);
        QCOMPARE(outsideClicks.count(), 1);

        // A press held past the interval: its release alone is no click.
        QTest::mousePress(shown->card, Qt::LeftButton);
        QTest::qWait(interval);
        QTest::mouseRelease(shown->card, Qt::LeftButton);
        QCOMPARE(cardClicks.count(), 0);

        QTest::mouseClick(shown->button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 2);
        QTest::mouseClick(shown->card, Qt::LeftButton);
        QCOMPARE(cardClicks.count(), 1);
    }

    void snackBarShowsForItsDuration()
    {
        Navigator nav;
        nav.resize(520, 760);
        auto* page = new Page(QStringLiteral("page"));
        nav.push(page);
        nav.show();
        // When the bar hides, measured from when it was asked to show.
        struct HideClock final : QObject {
            QElapsedTimer clock;
            qint64 hiddenAt = -1;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Hide && hiddenAt < 0)
                    hiddenAt = clock.elapsed();
                return false;
            }
        } hide;
        nav.snackBar()->installEventFilter(&hide);
        const auto duration = 400ms;
        hide.clock.start();
        page->showSnackBar(QStringLiteral("Hello"), duration);
        QCOMPARE(nav.snackBar()->text(), QStringLiteral("Hello"));
        QVERIFY(nav.snackBar()->geometry().bottom() <= nav.height());
        QTRY_VERIFY_WITH_TIMEOUT(nav.snackBar()->text().isEmpty(), 5000);
        // A coarse timer may fire up to 5 % early, never more.
        QVERIFY2(hide.hiddenAt >= duration.count() * 9 / 10, qPrintable(QString::number(hide.hiddenAt)));
    }
};

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
