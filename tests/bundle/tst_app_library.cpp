#include "host/app_library.h"

#include <QTest>

using namespace quorvane;

class TestAppLibrary final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pathForEachPlatform_data()
    {
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<HostPlatform>("platform");
        QTest::addColumn<QString>("expected");

        QTest::newRow("beside the program")
            << QStringLiteral("/opt/quorvane/bin") << HostPlatform::Other << QStringLiteral("/opt/quorvane/bin/App");
        QTest::newRow("bundle") << QStringLiteral("/Applications/Quorvane.app/Contents/MacOS") << HostPlatform::MacOS
                                << QStringLiteral("/Applications/Quorvane.app/Contents/Frameworks/App");
        QTest::newRow("bundle, trailing slash")
            << QStringLiteral("/Applications/Quorvane.app/Contents/MacOS/") << HostPlatform::MacOS
            << QStringLiteral("/Applications/Quorvane.app/Contents/Frameworks/App");
        QTest::newRow("bundle in a folder with spaces and a dot-dot name")
            << QStringLiteral("/Users/me/My Apps/..x/Quorvane.app/Contents/MacOS") << HostPlatform::MacOS
            << QStringLiteral("/Users/me/My Apps/..x/Quorvane.app/Contents/Frameworks/App");
        QTest::newRow("build tree, not a bundle")
            << QStringLiteral("/src/build/dev/bin") << HostPlatform::Other << QStringLiteral("/src/build/dev/bin/App");
    }

    void pathForEachPlatform()
    {
        QFETCH(QString, programDir);
        QFETCH(HostPlatform, platform);
        QFETCH(QString, expected);
        QCOMPARE(appLibraryPath(programDir, platform), expected);
    }
};

QTEST_GUILESS_MAIN(TestAppLibrary)
#include "tst_app_library.moc"
