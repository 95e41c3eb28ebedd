/*
 * Compares toolkit::WrappingLabel, which remembers its size answers, with a plain QLabel that
 * serves as the reference. Both get the same setup, are asked for their sizes, undergo one change
 * from the data table and are asked again. An answer kept past a change that altered it shows up
 * as a difference between the two.
 */
#include "toolkit/theme.h"
#include "toolkit/wrapping_label.h"

#include <QApplication>
#include <QStyle>
#include <QTest>

#include <functional>

namespace {

using Change = std::function<void(QLabel*)>;

// Selectable and word-wrapped, as the screens' labels are.
void setUp(QLabel* label)
{
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setProperty("textStyle", QStringLiteral("secondary"));
    label->setText(QStringLiteral("Scan with the PBX mobile app to connect automatically"));
}

} // namespace

// The remembered answers must be QLabel's own for whatever changed since they were remembered.
class TestWrappingLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The theme has to be in place before any label exists, because the textStyle property takes
    // effect through its style sheet.
    void initTestCase() { toolkit::theme::apply(*qApp); }

    // Each row is one change to apply to both labels. "nothing" is the baseline, where the
    // remembered answers are still right.
    void answersFollowEveryChange_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("nothing") << Change([](QLabel*) {});
        QTest::newRow("longer text") << Change(
            [](QLabel* l) { l->setText(l->text() + QStringLiteral(" and keep the office's recordings in reach")); });
        QTest::newRow("empty text") << Change([](QLabel* l) { l->clear(); });
        QTest::newRow("font") << Change([](QLabel* l) {
            QFont f = l->font();
            f.setPixelSize(30);
            l->setFont(f);
        });
        // Setting a dynamic property does not restyle a widget by itself; unpolish and polish make
        // the style sheet look at it again.
        QTest::newRow("style sheet's text style") << Change([](QLabel* l) {
            l->setProperty("textStyle", QStringLiteral("title"));
            l->style()->unpolish(l);
            l->style()->polish(l);
        });
        QTest::newRow("margin") << Change([](QLabel* l) { l->setMargin(20); });
        QTest::newRow("indent") << Change([](QLabel* l) { l->setIndent(40); });
        // Left 10 and right 30 take 40 pixels from the width for the text; top and bottom add 10
        // to the height.
        QTest::newRow("contents margins") << Change([](QLabel* l) { l->setContentsMargins(10, 5, 30, 5); });
        QTest::newRow("no word wrap") << Change([](QLabel* l) { l->setWordWrap(false); });
        QTest::newRow("pixmap") << Change([](QLabel* l) {
            QPixmap pixmap(40, 90);
            pixmap.fill(Qt::red);
            l->setPixmap(pixmap);
        });
    }

    void answersFollowEveryChange()
    {
        QFETCH(Change, change);
        // Declared before the labels, so it is destroyed after them and does not try to delete
        // children that live on the stack.
        QWidget window;
        toolkit::WrappingLabel cached(&window);
        QLabel plain(&window);
        // The cast gives both list entries the type QLabel*, without which the list's type could
        // not be deduced.
        for (QLabel* label : {static_cast<QLabel*>(&cached), &plain})
            setUp(label);
        const int widths[] = {60, 140, 300, 420, 900};
        // Remember answers for more widths than are kept, then change both labels alike.
        for (int width : widths)
            QCOMPARE(cached.heightForWidth(width), plain.heightForWidth(width));
        QCOMPARE(cached.sizeHint(), plain.sizeHint());
        QCOMPARE(cached.minimumSizeHint(), plain.minimumSizeHint());
        change(&cached);
        change(&plain);
        // The same widths as before the change, so that a stale remembered height would be
        // returned here.
        for (int width : widths)
            QCOMPARE(cached.heightForWidth(width), plain.heightForWidth(width));
        QCOMPARE(cached.sizeHint(), plain.sizeHint());
        QCOMPARE(cached.minimumSizeHint(), plain.minimumSizeHint());
    }
};

QTEST_MAIN(TestWrappingLabel)
#include "tst_wrapping_label.moc"
