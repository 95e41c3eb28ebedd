// make_iconset: renders an SVG into a macOS .iconset folder (the ten PNG files that iconutil turns
// into an .icns), each size drawn from the vectors rather than scaled from one bitmap.
//
//   make_iconset [--region X,Y,W,H] SVG OUTDIR
//
// --region picks the part of the drawing to use, in the SVG's own units (a square mark out of a
// wide wordmark); without it the whole view box is used.

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cstdio>
#include <optional>

namespace {

struct IconFile {
    const char* name;
    int pixels;
    int scale;
};

constexpr IconFile iconFiles[] = {
    {"icon_16x16.png", 16, 1},        {"icon_16x16@2x.png", 32, 2},    {"icon_32x32.png", 32, 1},
    {"icon_32x32@2x.png", 64, 2},     {"icon_128x128.png", 128, 1},    {"icon_128x128@2x.png", 256, 2},
    {"icon_256x256.png", 256, 1},     {"icon_256x256@2x.png", 512, 2}, {"icon_512x512.png", 512, 1},
    {"icon_512x512@2x.png", 1024, 2},
};

// Colours of the app's theme: surface for the plate, outlineVariant for its edge.
const QColor plateColour(0xFB, 0xF8, 0xFF);
const QColor plateEdgeColour(0xC7, 0xC5, 0xD0);

int fail(const QString& message, int code = 1)
{
    std::fputs(qPrintable(QStringLiteral("make_iconset: ") + message + QLatin1Char('\n')), stderr);
    return code;
}

std::optional<QRectF> parseRegion(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRectF region(values[0], values[1], values[2], values[3]);
    if (!(region.width() > 0 && region.height() > 0))
        return std::nullopt;
    return region;
}

// Apple's icon grid: on a 1024-pixel canvas the plate is 824 pixels square, 100 in from each edge,
// with 185-pixel corners; the transparent margin is where macOS draws the shadow.
QImage renderIcon(QSvgRenderer& svg, int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = pixels / 1024.0;

    QPainterPath plate;
    plate.addRoundedRect(QRectF(100, 100, 824, 824), 185, 185);
    painter.scale(unit, unit);
    painter.fillPath(plate, plateColour);
    // A thin edge keeps the light plate visible on a light background; never under one pixel.
    painter.setPen(QPen(plateEdgeColour, qMax(1.0, 6.0 * unit) / unit));
    painter.drawPath(plate);

    // The mark fills the middle of the plate; clipped, since the renderer draws elements that lie
    // outside the chosen region too.
    const QRectF mark(212, 212, 600, 600);
    painter.setClipRect(mark);
    svg.render(&painter, mark);
    painter.end();
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    // A build step needs no display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders an SVG into a macOS .iconset folder."));
    parser.addHelpOption();
    const QCommandLineOption regionOption(QStringLiteral("region"),
                                          QStringLiteral("Part of the drawing to use, in SVG units."),
                                          QStringLiteral("X,Y,W,H"));
    parser.addOption(regionOption);
    parser.addPositionalArgument(QStringLiteral("svg"), QStringLiteral("The SVG file."));
    parser.addPositionalArgument(QStringLiteral("outdir"), QStringLiteral("The .iconset folder to write."));
    parser.process(application);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2)
        return fail(QStringLiteral("usage: make_iconset [--region X,Y,W,H] SVG OUTDIR"), 2);

    QSvgRenderer svg;
    if (!svg.load(arguments[0]))
        return fail(QStringLiteral("cannot read the SVG file %1").arg(arguments[0]));
    if (parser.isSet(regionOption)) {
        const std::optional<QRectF> region = parseRegion(parser.value(regionOption));
        if (!region)
            return fail(QStringLiteral("--region wants four numbers X,Y,W,H with W and H above zero"), 2);
        svg.setViewBox(*region);
    }
    svg.setAspectRatioMode(Qt::KeepAspectRatio);

    const QDir out(arguments[1]);
    if (!out.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("cannot create the folder %1").arg(arguments[1]));
    for (const IconFile& file : iconFiles) {
        QImage image = renderIcon(svg, file.pixels);
        // 72 dpi, 144 for the @2x files, as Apple's own icon sets carry.
        const int dotsPerMeter = qRound(72 * file.scale / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        const QString path = out.filePath(QLatin1String(file.name));
        if (!image.save(path, "PNG"))
            return fail(QStringLiteral("cannot write %1").arg(path));
    }
    return 0;
}
