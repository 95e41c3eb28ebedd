#pragma once

// Skips that CTest shows as Skipped, and only for what a machine may lack: root, or an installed
// program. CI has both, so there (QUORVANE_CI_NO_SKIP=1, which .ci/run sets, or CI=true) such a
// skip is a failure. A test program that passed with a skip exits with 77, the SKIP_RETURN_CODE of
// its CTest entry.
//
// Test functions that can skip run as CTest entries of their own (quorvane_add_test's
// SKIPPABLE_FUNCTIONS): the program's own entry leaves them out with "-except NAME", so that it
// never shows as Skipped for what one function could not do.

#include <QMetaMethod>
#include <QStringList>
#include <QTest>

namespace testskip {

constexpr int exitCode = 77;

inline bool forbidden()
{
    return qEnvironmentVariableIntValue("QUORVANE_CI_NO_SKIP") == 1 || qEnvironmentVariable("CI") == u"true";
}

inline bool& anySkipped()
{
    static bool skipped = false;
    return skipped;
}

// The test functions of a test class, as QtTest finds them.
inline QStringList testFunctions(const QMetaObject* meta)
{
    static const QStringList special{QStringLiteral("initTestCase"), QStringLiteral("initTestCase_data"),
                                     QStringLiteral("cleanupTestCase"), QStringLiteral("init"),
                                     QStringLiteral("cleanup")};
    QStringList names;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            method.parameterCount() == 0 && !special.contains(name) && !name.endsWith(QLatin1String("_data")))
            names << name;
    }
    return names;
}

// QTest::qExec, leaving out the functions named after "-except"; 77 when it passed with a skip.
inline int exec(QObject* test, int argc, char** argv)
{
    QStringList arguments;
    QStringList excepted;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("-except") && i + 1 < argc)
            excepted << QString::fromLocal8Bit(argv[++i]);
        else
            arguments << argument;
    }
    if (!excepted.isEmpty()) {
        for (const QString& name : testFunctions(test->metaObject()))
            if (!excepted.contains(name))
                arguments << name;
    }
    const int failures = QTest::qExec(test, arguments);
    return failures == 0 && anySkipped() ? exitCode : failures;
}

} // namespace testskip

// Skips the test function (or, in initTestCase, the program) saying why; a failure under CI.
// Only for "not root" and "not installed".
#define QUORVANE_SKIP(why)                                                                                             \
    do {                                                                                                               \
        const QString whyText_ = (why);                                                                                \
        if (testskip::forbidden())                                                                                     \
            QFAIL(qPrintable(QStringLiteral("cannot run, and CI allows no skip: ") + whyText_));                       \
        testskip::anySkipped() = true;                                                                                 \
        QSKIP(qPrintable(whyText_));                                                                                   \
    } while (false)

// Like QTEST_MAIN and QTEST_GUILESS_MAIN, with the exit code and "-except" above.
#define QUORVANE_TEST_MAIN_WRAPPER(TestObject, ...)                                                                    \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        __VA_ARGS__                                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return testskip::exec(&tc, argc, argv);                                                                        \
    }
#define QUORVANE_TEST_MAIN(TestObject) QUORVANE_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define QUORVANE_GUILESS_TEST_MAIN(TestObject)                                                                         \
    QUORVANE_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
