// Renders every screen, in each of its main states and with the longest values, in English and
// Greek to PNG files for a person to look at: quorvane_screenshots [output folder]. Not part of the
// suite; tst_text_fit walks the same screens and checks that every text fits.

#include "screen_tour.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    // No display needed: without one (nor a platform asked for), the offscreen platform draws the
    // same pictures.
#ifndef Q_OS_MACOS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    toolkit::theme::apply(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);
    QTemporaryDir pkiDir;
    QString why;
    const std::optional<backendtest::TestPki> pki = backendtest::makeTestPki(
        pkiDir.path(), QStringLiteral("Quorvane Screenshots CA"), {QStringLiteral("IP:127.0.0.1")}, &why);
    if (!pki)
        qFatal("test CA: %s", qPrintable(why));
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("el")}) {
        why = testsupport::tourEveryScreen(language, {}, *pki, [&](testsupport::TestRoot& root, const QString& name) {
            root.grab().save(dir + QLatin1Char('/') + name + QLatin1Char('_') + language + QStringLiteral(".png"));
        });
        if (!why.isEmpty())
            qFatal("%s", qPrintable(why));
    }
    return 0;
}
