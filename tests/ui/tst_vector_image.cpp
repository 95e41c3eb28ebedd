// The app's own SVG art drawn by the toolkit's small renderer, checked pixel by pixel against Qt SVG's
// full renderer, and its path data read as SVG defines it, errors included.

#include "toolkit/theme.h"
#include "toolkit/vector_image.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

#include <cmath>

using toolkit::VectorImage;

namespace {

// QImage does not initialise its pixels, so the fill is what makes two blank images equal; the
// check that something was drawn compares against one.
QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The target rectangle starts at the origin and covers the whole image. The painter gets no render
// hints here, so any smoothing of edges is up to the renderer itself.
QImage drawnByUs(const QByteArray& svg, QSize size)
{
    QImage image = blank(size.width(), size.height());
    QPainter painter(&image);
    VectorImage::fromSvg(svg).render(&painter, QRectF(QPointF(), QSizeF(size)));
    return image;
}

QImage drawnByQtSvg(const QByteArray& svg, QSize size)
{
    QImage image = blank(size.width(), size.height());
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(), QSizeF(size)));
    return image;
}

// Pixels whose colour or coverage differs by more than anti-aliasing can explain.
int differentPixels(const QImage& a, const QImage& b)
{
    int different = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // pixel() returns colours with the alpha divided out, so a channel is compared at its
            // own strength even where coverage is partial. The loops run over the size of a, so b
            // must be at least as large.
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int worst = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            // The comparison adds 0 or 1: a channel off by 64 still passes, one off by 65 counts
            // the pixel once, however many channels differ.
            different += worst > 64;
        }
    }
    return different;
}

// Flattens the path to its raw elements and drops their types, so a move and a line look alike. A
// cubic curve gives three points: two control points and its end.
QList<QPointF> points(const QPainterPath& path)
{
    QList<QPointF> result;
    for (int i = 0; i < path.elementCount(); ++i)
        result.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    return result;
}

// The attributes use single quotes so that bodies can be plain C strings. With a 24-unit view box,
// a 96-pixel image shows each unit as 4 pixels.
QByteArray document(const char* body)
{
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + body + "</svg>";
}

} // namespace

// Qt Test calls each _data slot first, then runs the slot of the same name once per row. Drawing
// is judged on finished images, path data on the elements of the parsed path, which also shows
// where reading stopped.
class TestVectorImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawsAsQtSvgDoes_data()
    {
        QTest::addColumn<QByteArray>("svg");
        QTest::addColumn<QSize>("size");
        using toolkit::theme::Icon;
        // The loop relies on the enumerators from ArrowBack to Close being consecutive; an icon
        // declared outside that range gets no row.
        for (int which = int(Icon::ArrowBack); which <= int(Icon::Close); ++which) {
            const QByteArray svg = toolkit::theme::iconDocument(Icon(which), toolkit::theme::color::primary);
            for (int side : {24, 48})
                QTest::addRow("icon %d at %d px", which, side) << svg << QSize(side, side);
        }
        QFile logo(QStringLiteral(LOGO_SVG));
        // On failure QVERIFY returns from this function, so the rows below would not be added
        // either.
        QVERIFY(logo.open(QIODevice::ReadOnly));
        const QByteArray logoSvg = logo.readAll();
        QTest::newRow("logo") << logoSvg << QSize(160, 32);
        QTest::newRow("logo at 2x") << logoSvg << QSize(320, 64);

        // What the art above uses little or not yet, each with a shape a slip would move.
        const QSize big(96, 96);
        QTest::newRow("arcs: flags and rotation")
            << document("<path fill='none' stroke='#000' stroke-width='1.5' "
                        "d='M4 12a8 4 30 1 0 16 0A8 4 -30 0 1 4 12m2 8a3 5 0 0 1 6-1'/>")
            << big;
        // The end points are 20 units apart, so a radius of 1 cannot span them; both radii grow to
        // 10 and the arc becomes a half circle.
        QTest::newRow("arc radii too small are scaled")
            << document("<path fill='#c00' d='M2 12a1 1 0 0 0 20 0z'/>") << big;
        // S takes its first control point by mirroring the last one: (8,2) about (11,12) gives
        // (14,22). T does the same for the quadratic curve: (6,14) about (10,20) gives (14,26).
        QTest::newRow("smooth curves reflect their control points")
            << document("<path fill='none' stroke='#00f' stroke-width='2' d='M2 12C5 2 8 2 11 12S17 22 21 12"
                        "M2 20Q6 14 10 20T18 20t4 0'/>")
            << big;
        QTest::newRow("relative, implicit and compact numbers")
            << document("<path fill='#080' d='m2,2 6 0 0 6-6 0zM12.5.5h9v9h-9zm0 11l4.5 9 4.5-9z'/>") << big;
        // A corner radius given alone serves both axes, and ry='20' is cut to half the side, 4.5,
        // which makes that square a circle. The ellipse overrides the group's fill but inherits
        // its stroke.
        QTest::newRow("rect corners, ellipse, group paint")
            << document("<g fill='none' stroke='#909' stroke-width='1.2' stroke-linejoin='round'>"
                        "<rect x='2' y='2' width='20' height='9' rx='3'/><rect x='2' y='13' width='9' height='9' "
                        "ry='20'/><ellipse cx='17' cy='17' rx='4' ry='2.5' fill='#f80'/></g>")
            << big;
        // The third shape's miter is about 2.7 stroke widths long: over its limit of 1.5 but under
        // the default of 4, so ignoring the attribute would leave a visible spike.
        QTest::newRow("caps, joins and miter limit")
            << document(
                   "<path fill='none' stroke='#000' stroke-width='3' stroke-linecap='square' "
                   "d='M4 4 12 6 4 8'/><path fill='none' stroke='#000' stroke-width='3' "
                   "stroke-linecap='round' d='M4 14 20 16 4 18'/><path fill='none' stroke='#000' stroke-width='3' "
                   "stroke-miterlimit='1.5' d='M14 22 18 12 22 22'/><path fill='none' stroke='#000' stroke-width='2.5' "
                   "stroke-linejoin='round' d='M2 23 5 13 8 23'/>")
            << big;
        // Inner and outer squares run in the same direction, so only the even-odd path has a hole;
        // the second, under the default nonzero rule, stays solid.
        QTest::newRow("fill rules") << document("<path fill-rule='evenodd' d='M2 2h20v20H2zM6 6h12v12H6z'/>"
                                                "<path fill='#0a0' d='M8 8h8v8H8zM10 10h4v4h-4z'/>")
                                    << big;
    }

    void drawsAsQtSvgDoes()
    {
        QFETCH(QByteArray, svg);
        QFETCH(QSize, size);
        const QImage ours = drawnByUs(svg, size);
        const QImage reference = drawnByQtSvg(svg, size);
        // Something is drawn, and in the same place as the full renderer draws it.
        QVERIFY(ours != blank(size.width(), size.height()));
        const int different = differentPixels(ours, reference);
        // A quarter of a percent may differ, rounded down: 1 pixel at 24 by 24, 5 at 48 by 48, 23
        // at 96 by 96.
        if (different > size.width() * size.height() / 400) {
            // The file names are the same for every row, so after several failures the images
            // belong to the last one.
            ours.save(QStringLiteral("vector_image_ours.png"));
            reference.save(QStringLiteral("vector_image_reference.png"));
            QFAIL(qPrintable(QStringLiteral("%1 of %2 pixels differ (saved vector_image_*.png)")
                                 .arg(different)
                                 .arg(size.width() * size.height())));
        }
    }

    void pathDataIsReadUpToItsFirstError_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QList<QPointF>>("expected");
        using P = QList<QPointF>;
        QTest::newRow("lines and close") << "M0 0L10 0 10 10z" << P{{0, 0}, {10, 0}, {10, 10}, {0, 0}};
        QTest::newRow("pairs after a move are lines") << "m1 1 2 0 0 2" << P{{1, 1}, {3, 1}, {3, 3}};
        QTest::newRow("signs and points part numbers") << "M-1-2L.5.5 1e1-1E-1" << P{{-1, -2}, {0.5, 0.5}, {10, -0.1}};
        QTest::newRow("commas and spaces") << " M 1 , 2\t\nh3v-4H0V0 " << P{{1, 2}, {4, 2}, {4, -2}, {0, -2}, {0, 0}};
        // The start appears twice after the close: once as the end of the closing line, once as
        // the move that opens the next subpath.
        QTest::newRow("after close, relative to the start")
            << "M5 5h2z l1 1" << P{{5, 5}, {7, 5}, {5, 5}, {5, 5}, {6, 6}};
        QTest::newRow("a segment cut short is dropped") << "M0 0L10 0L10" << P{{0, 0}, {10, 0}};
        QTest::newRow("an unknown command ends it") << "M0 0L1 1X2 2L3 3" << P{{0, 0}, {1, 1}};
        QTest::newRow("a number after close ends it") << "M0 0L1 1z 2 2" << P{{0, 0}, {1, 1}, {0, 0}};
        QTest::newRow("it starts with a move") << "L1 1M2 2" << P{};
        QTest::newRow("a point alone is no number") << "M0 0L. 1" << P{{0, 0}};
        // The 1 is read without the e, which then stands where the y value should be, so the whole
        // line segment is dropped.
        QTest::newRow("an exponent without digits is no exponent") << "M0 0L1e 2" << P{{0, 0}};
        // "0110" reads as flags 0 and 1, then x = 10. The half circle becomes two cubics, with
        // control points 5 × 0.5523 = 2.7614 from their ends.
        QTest::newRow("arc flags need no separator")
            << "M0 0a5 5 0 0110 0"
            << P{{0, 0}, {0, -2.7614}, {2.2386, -5}, {5, -5}, {7.7614, -5}, {10, -2.7614}, {10, 0}};
        QTest::newRow("an arc flag is 0 or 1") << "M0 0a5 5 0 2 1 10 0" << P{{0, 0}};
        QTest::newRow("an arc to its own start draws nothing") << "M3 3A5 5 0 0 1 3 3L4 4" << P{{3, 3}, {4, 4}};
        QTest::newRow("an arc with no radius is a line") << "M0 0A0 5 0 0 1 10 0" << P{{0, 0}, {10, 0}};
    }

    void pathDataIsReadUpToItsFirstError()
    {
        QFETCH(QString, data);
        QFETCH(QList<QPointF>, expected);
        const QPainterPath path = toolkit::pathFromSvgData(data);
        // isEmpty() also holds for a path with a lone move, so rows expecting one point go through
        // the element comparison below instead.
        if (expected.isEmpty()) {
            QVERIFY(path.isEmpty());
            return;
        }
        const QList<QPointF> got = points(path);
        // Comparing the sizes first keeps the indexing of expected in range.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            // The tolerance covers the arc points, which the table gives to four decimals.
            QVERIFY2(std::abs(got[i].x() - expected[i].x()) < 0.01 && std::abs(got[i].y() - expected[i].y()) < 0.01,
                     qPrintable(QStringLiteral("point %1 is (%2, %3), not (%4, %5)")
                                    .arg(i)
                                    .arg(got[i].x())
                                    .arg(got[i].y())
                                    .arg(expected[i].x())
                                    .arg(expected[i].y())));
        }
    }

    void documentsItCannotDraw()
    {
        QVERIFY(VectorImage::fromSvg("").isNull());
        QVERIFY(VectorImage::fromSvg("not xml").isNull());
        QVERIFY(VectorImage::fromSvg("<html><body/></html>").isNull());
        // Neither a view box nor a size: nothing to map to.
        QVERIFY(VectorImage::fromSvg("<svg><path d='M0 0h1v1z'/></svg>").isNull());
        // What it does not read is left out, not drawn wrongly; the rest is drawn.
        const VectorImage partly = VectorImage::fromSvg(
            "<svg viewBox='0 0 10 10' width='20px' height='40'><defs><path id='p' d='M0 0h10v10z'/></defs>"
            "<text>Hi</text><path d='M0 0h5v5h-5z'/></svg>");
        QVERIFY(!partly.isNull());
        // The size comes from width and height, with or without "px", and not from the 10 by 10
        // view box.
        QCOMPARE(partly.size(), QSizeF(20, 40));
        QImage image = blank(10, 10);
        QPainter painter(&image);
        partly.render(&painter, QRectF(0, 0, 10, 10));
        // Painting must end before the pixels are read.
        painter.end();
        QCOMPARE(qAlpha(image.pixel(2, 2)), 255);
        // The triangle in defs has its diagonal edge through this pixel, so drawing it would leave
        // partial alpha here.
        QCOMPARE(qAlpha(image.pixel(7, 7)), 0);
    }
};

// Q_OBJECT is used in a source file, so the moc output has to be included after the class.
QTEST_MAIN(TestVectorImage)
#include "tst_vector_image.moc"
