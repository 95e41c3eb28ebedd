// The icon set tool run as the Mac build runs it: ten PNG files at Apple's names and sizes, each a
// real drawing of the logo's mark on the plate.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The default of -1 marks a run that timed out or did not end normally. No test expects it, so
// such a run fails the exit code check, with no error text to show.
struct Run {
    int exitCode = -1;
    QString errors;
};

Run runTool(const QStringList& arguments)
{
    QProcess process;
    // The spy is connected before the start so that the signal cannot be missed. A program that
    // cannot be started never emits finished, so that case waits out the whole minute.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(MAKE_ICONSET), arguments);
    if (!finished.wait(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// Compares each channel on its own, bounds included, and ignores alpha, so callers that care about
// opacity test it themselves. With tolerance 40, the mark's red of 81 accepts 41 to 121.
bool near(QRgb pixel, QRgb colour, int tolerance)
{
    return qAbs(qRed(pixel) - qRed(colour)) <= tolerance && qAbs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           qAbs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

// The two colours are 170 apart in red (81 and 251), so with the tolerances used below no pixel
// can pass for both.
const QRgb markColour = qRgb(0x51, 0x5B, 0x92);
const QRgb plateColour = qRgb(0xFB, 0xF8, 0xFF);

} // namespace

class TestMakeIconset final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tenFilesAtTheirSizes()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("Quorvane.iconset"));
        const Run run =
            runTool({QStringLiteral("--region"), QStringLiteral(ICON_REGION), QStringLiteral(LOGO_SVG), out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

        const QList<QPair<QString, int>> expected = {
            {QStringLiteral("icon_16x16.png"), 16},    {QStringLiteral("icon_16x16@2x.png"), 32},
            {QStringLiteral("icon_32x32.png"), 32},    {QStringLiteral("icon_32x32@2x.png"), 64},
            {QStringLiteral("icon_128x128.png"), 128}, {QStringLiteral("icon_128x128@2x.png"), 256},
            {QStringLiteral("icon_256x256.png"), 256}, {QStringLiteral("icon_256x256@2x.png"), 512},
            {QStringLiteral("icon_512x512.png"), 512}, {QStringLiteral("icon_512x512@2x.png"), 1024},
        };
        QStringList names;
        for (const auto& [name, pixels] : expected)
            names << name;
        // The table runs by size but the folder is listed by name, where icon_128x128.png comes
        // before icon_16x16.png.
        names.sort();
        // iconutil refuses a set with files it does not know.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name), names);

        for (const auto& [name, pixels] : expected) {
            QImage image(QDir(out).filePath(name), "PNG");
            QVERIFY2(!image.isNull(), qPrintable(name));
            QCOMPARE(image.size(), QSize(pixels, pixels));
            QVERIFY2(image.hasAlphaChannel(), qPrintable(name));
            // This must follow the alpha check, because ARGB32 has an alpha channel whatever the
            // file held.
            image = image.convertToFormat(QImage::Format_ARGB32);

            // The plate's colour inside its edge.
            const int inset = pixels * 160 / 1024;
            // Sampled on the middle row. The inset scales with the image and rounds down: 160 at
            // 1024 pixels, 2 at 16 pixels (2560 / 1024).
            QVERIFY2(near(image.pixel(inset, pixels / 2), plateColour, 8), qPrintable(name));

            // The mark is drawn: a real share of the pixels carry its colour.
            int markPixels = 0;
            // Only fully opaque pixels count, while the wide tolerance still accepts some blending
            // at the mark's edges.
            for (int y = 0; y < pixels; ++y)
                for (int x = 0; x < pixels; ++x)
                    if (qAlpha(image.pixel(x, y)) == 255 && near(image.pixel(x, y), markColour, 40))
                        ++markPixels;
            // At least 3 percent, in whole numbers: at 16 pixels the right side is 768, so 8 mark
            // pixels pass and 7 do not. At 1024 pixels the products still fit an int.
            QVERIFY2(markPixels * 100 >= pixels * pixels * 3,
                     qPrintable(QStringLiteral("%1: %2 mark pixels").arg(name).arg(markPixels)));
            // The margin round the plate stays empty: nothing of the wordmark's text leaks past the mark.
            const int low = pixels * 90 / 1024;
            // Pixels on low and high themselves may be drawn. At 16 pixels the bounds are 1 and
            // 14, so only the outermost row or column on each side must be clear.
            const int high = pixels * 934 / 1024;
            for (int y = 0; y < pixels; ++y)
                for (int x = 0; x < pixels; ++x)
                    if (x < low || x > high || y < low || y > high)
                        QVERIFY2(qAlpha(image.pixel(x, y)) == 0,
                                 qPrintable(QStringLiteral("%1 at %2,%3").arg(name).arg(x).arg(y)));
        }
    }

    // OUT and FILE are placeholders that the test turns into paths in its temporary folder. Exit
    // code 2 stands for arguments the tool rejects, 1 for a file or folder it cannot read or
    // create.
    void refusesWhatItCannotUse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("no SVG") << QStringList{QStringLiteral("/nonexistent/logo.svg"), QStringLiteral("OUT")} << 1
                                << QStringLiteral("cannot read the SVG file /nonexistent/logo.svg");
        QTest::newRow("three numbers") << QStringList{QStringLiteral("--region"), QStringLiteral("0,0,32"),
                                                      QStringLiteral(LOGO_SVG), QStringLiteral("OUT")}
                                       << 2 << QStringLiteral("--region wants four numbers");
        // Four values that parse as numbers are still refused when the third is 0, with the same
        // message as a wrong count.
        QTest::newRow("empty region") << QStringList{QStringLiteral("--region"), QStringLiteral("0,0,0,32"),
                                                     QStringLiteral(LOGO_SVG), QStringLiteral("OUT")}
                                      << 2 << QStringLiteral("--region wants four numbers");
        QTest::newRow("not numbers") << QStringList{QStringLiteral("--region"), QStringLiteral("a,b,c,d"),
                                                    QStringLiteral(LOGO_SVG), QStringLiteral("OUT")}
                                     << 2 << QStringLiteral("--region wants four numbers");
        QTest::newRow("no folder") << QStringList{QStringLiteral(LOGO_SVG)} << 2 << QStringLiteral("usage:");
        // FILE is a regular file, so no folder can be made beneath it.
        QTest::newRow("folder under a file") << QStringList{QStringLiteral(LOGO_SVG), QStringLiteral("FILE/OUT")} << 1
                                             << QStringLiteral("cannot create the folder");
    }

    void refusesWhatItCannotUse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("FILE")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Matching the start also covers FILE/OUT; other arguments, such as /nonexistent/logo.svg,
        // pass unchanged.
        for (QString& argument : arguments)
            if (argument.startsWith(QLatin1String("OUT")) || argument.startsWith(QLatin1String("FILE")))
                argument = dir.filePath(argument);

        const Run run = runTool(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.errors.contains(QStringLiteral("make_iconset: ") + message), qPrintable(run.errors));
        // A refused run must leave no output folder behind, which matters for the rows that name
        // OUT.
        QVERIFY(!QDir(dir.filePath(QStringLiteral("OUT"))).exists());
    }
};

// The application object this creates supplies the event loop that the spy's wait in runTool
// depends on.
QTEST_GUILESS_MAIN(TestMakeIconset)
#include "tst_make_iconset.moc"
