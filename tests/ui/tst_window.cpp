// The main window on a real X server: whatever state it comes up in, once the library's start
// sequence has run it is 520 × 760, centred on the available area, fixed in size and without a
// maximise control, as the window manager sees it.

#include "host/main_window.h"
#include "toolkit/channel/engine.h"
#include "toolkit/channel/view_controller.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace quorvane;

namespace {

const QSize fixedSize(520, 760);

// Output of an X tool about our window; empty when the tool could not run.
QString queryX(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(tool, arguments);
    if (!finished.wait(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The numbers of one line of xprop's output such as "_MOTIF_WM_HINTS(CARDINAL) = 3, 36, 42, 0, 0".
QList<qulonglong> numbersAfterEquals(const QString& line)
{
    QList<qulonglong> numbers;
    for (const QString& part : line.section(QLatin1Char('='), 1).split(QLatin1Char(','))) {
        bool ok = false;
        const qulonglong value = part.trimmed().toULongLong(&ok, 0);
        if (ok)
            numbers.append(value);
    }
    return numbers;
}

} // namespace

class TestWindow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void windowEndsFixedAndCentred_data()
    {
        QTest::addColumn<Qt::WindowState>("initialState");
        QTest::newRow("normal") << Qt::WindowNoState;
        QTest::newRow("maximised") << Qt::WindowMaximized;
        QTest::newRow("minimised") << Qt::WindowMinimized;
        QTest::newRow("full screen") << Qt::WindowFullScreen;
    }
    void windowEndsFixedAndCentred()
    {
        QFETCH(Qt::WindowState, initialState);
        MainWindow window;
        window.setWindowState(initialState);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window) || initialState == Qt::WindowMinimized);

        window.prepare();
        QString error;
        QVERIFY2(window.viewController()->engine()->run(QStringLiteral(APP_LIBRARY), &error), qPrintable(error));

        // The start sequence ends with show and focus: wait for its visible result.
        QTRY_VERIFY_WITH_TIMEOUT(window.size() == fixedSize && window.maximumSize() == fixedSize &&
                                     !window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint) &&
                                     window.isVisible() && window.isActiveWindow(),
                                 10000);
        QCOMPARE(window.windowState(), Qt::WindowNoState);
        QCOMPARE(window.minimumSize(), fixedSize);

        const QRect area = window.screen()->availableGeometry();
        const QPoint centred(area.x() + (area.width() - window.frameGeometry().width()) / 2,
                             area.y() + (area.height() - window.frameGeometry().height()) / 2);
        QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().topLeft(), centred, 5000);

        // What the X server and a window manager see.
        const QString id = QString::number(window.winId());
        QString geometry;
        QTRY_VERIFY_WITH_TIMEOUT(
            (geometry = queryX(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id}))
                .contains(QStringLiteral("Geometry: 520x760")),
            5000);
        QVERIFY2(geometry.contains(QStringLiteral("Position: %1,%2").arg(centred.x()).arg(centred.y())),
                 qPrintable(geometry));

        const QString hints =
            queryX(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS"), QStringLiteral("_MOTIF_WM_HINTS")});
        QVERIFY2(hints.contains(QStringLiteral("program specified minimum size: 520 by 760")), qPrintable(hints));
        QVERIFY2(hints.contains(QStringLiteral("program specified maximum size: 520 by 760")), qPrintable(hints));
        const QString motifLine = hints.split(QLatin1Char('\n')).filter(QStringLiteral("_MOTIF_WM_HINTS")).value(0);
        const QList<qulonglong> motif = numbersAfterEquals(motifLine);
        QVERIFY2(motif.size() >= 3, qPrintable(hints));
        // Functions and decorations, neither "all" nor including maximise.
        constexpr qulonglong all = 0x1, maximizeFunction = 0x10, maximizeDecoration = 0x40;
        QVERIFY2(!(motif.at(1) & (all | maximizeFunction)), qPrintable(motifLine));
        QVERIFY2(!(motif.at(2) & (all | maximizeDecoration)), qPrintable(motifLine));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
