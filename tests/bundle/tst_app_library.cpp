/*
 * Checks that the two names the program uses for its App library lead to one file: the path
 * without prefix or suffix that QLibrary takes, and the full file name that loadEarly takes. The
 * table test compares both names as text for made-up folders, with the platform passed in, so the
 * macOS rows run on any host. The other two tests really load: one expects the early load and
 * QLibrary to meet on the same file, the other expects a missing file to surface as an error only
 * from QLibrary.
 */
#include "host/app_library.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QTest>

#include <dlfcn.h>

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
        // A folder named "..x" only begins with two dots, so it must stay in the path and not be
        // taken for a step to the parent.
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
        // The early load names the file itself, as the loader finds it for that path.
        const QFileInfo file(appLibraryFile(programDir, platform));
        // The expected path ends in plain App, so only its folder can be compared here; the file
        // name is checked apart.
        QCOMPARE(file.path(), QFileInfo(expected).path());
        QCOMPARE(file.fileName(),
                 platform == HostPlatform::MacOS ? QStringLiteral("libApp.dylib") : QStringLiteral("libApp.so"));
    }

    // What the program loads early, before Qt can tell it its folder, is the very file the engine's
    // QLibrary loads afterwards: the same folder, the same name.
    void theEarlyLoadIsTheEnginesFile()
    {
        const QString folder = programDirectory();
        // programDirectory must already have symbolic links resolved, since only Qt's side is made
        // canonical here.
        QCOMPARE(folder, QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
        const QString early = appLibraryFile(folder, currentHostPlatform());
        QVERIFY2(QFileInfo::exists(early), qPrintable(early));
        loadEarly(early).join();
        // RTLD_NOLOAD loads nothing and gives a handle only for a library already in the process,
        // so the join above must come first.
        QVERIFY(::dlopen(QFile::encodeName(early).constData(), RTLD_LAZY | RTLD_NOLOAD));
        QLibrary library(appLibraryPath(folder, currentHostPlatform()));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        // After a load, fileName holds the name QLibrary really opened, with prefix and suffix
        // added.
        QCOMPARE(QFileInfo(library.fileName()).canonicalFilePath(), QFileInfo(early).canonicalFilePath());
    }

    void aMissingLibraryIsLeftToTheRealLoad()
    {
        loadEarly(QStringLiteral("/nonexistent/libApp.so")).join();
        QLibrary library(QStringLiteral("/nonexistent/App"));
        QVERIFY(!library.load());
        QVERIFY(!library.errorString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAppLibrary)
#include "tst_app_library.moc"
