#include "toolkit/channel/method_codec.h"

#include <QCborArray>
#include <QCborMap>
#include <QTest>

using toolkit::MethodCall;
using toolkit::MethodResult;
using toolkit::StandardMethodCodec;

Q_DECLARE_METATYPE(toolkit::MethodResult)

class TestMethodCodec final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void callRoundTrip_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QCborValue>("arguments");

        QCborMap nested;
        nested.insert(QStringLiteral("command"), QStringLiteral("echo \"hi\" \\ $HOME `id`\n"));
        nested.insert(7, QCborArray{1, 2.5, true, QCborValue(QCborValue::Null)});
        nested.insert(QStringLiteral("bytes"), QByteArray("\x00\xff", 2));

        QTest::newRow("no arguments") << QStringLiteral("ensureInitialized") << QCborValue();
        QTest::newRow("null") << QStringLiteral("m") << QCborValue(QCborValue::Null);
        QTest::newRow("bool") << QStringLiteral("setResizable") << QCborValue(false);
        QTest::newRow("largest integer") << QStringLiteral("m") << QCborValue(std::numeric_limits<qint64>::max());
        QTest::newRow("negative integer") << QStringLiteral("m") << QCborValue(-520);
        QTest::newRow("double") << QStringLiteral("m") << QCborValue(1.25);
        QTest::newRow("greek text") << QStringLiteral("μέθοδος") << QCborValue(QStringLiteral("Ελληνικά"));
        QTest::newRow("nested map with a number key") << QStringLiteral("run") << QCborValue(nested);
        QTest::newRow("empty method name") << QString() << QCborValue(QCborArray{});
    }
    void callRoundTrip()
    {
        QFETCH(QString, method);
        QFETCH(QCborValue, arguments);
        const auto decoded =
            StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall({method, arguments}));
        QVERIFY(decoded);
        QCOMPARE(decoded->method, method);
        QCOMPARE(decoded->arguments, arguments);
    }

    void malformedCall_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray valid = StandardMethodCodec::encodeMethodCall({QStringLiteral("run"), QCborMap{}});

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not cbor") << QByteArray("\xff\xff\xff", 3);
        QTest::newRow("bare text") << QCborValue(QStringLiteral("run")).toCbor();
        QTest::newRow("one element") << QCborArray{QStringLiteral("run")}.toCborValue().toCbor();
        QTest::newRow("three elements") << QCborArray{QStringLiteral("run"), 1, 2}.toCborValue().toCbor();
        QTest::newRow("method is a number") << QCborArray{1, QCborMap{}}.toCborValue().toCbor();
        QTest::newRow("trailing byte") << valid + '\x00';
        QTest::newRow("truncated") << valid.left(valid.size() - 1);
    }
    void malformedCall()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!StandardMethodCodec::decodeMethodCall(bytes));
    }

    void resultRoundTrip_data()
    {
        QTest::addColumn<MethodResult>("result");
        QTest::newRow("success without value") << MethodResult::success();
        QTest::newRow("success with empty text") << MethodResult::success(QString());
        QTest::newRow("success with map") << MethodResult::success(QCborMap{{QStringLiteral("width"), 520}});
        QTest::newRow("error without details")
            << MethodResult::error(QStringLiteral("shell_failed"), QStringLiteral("User canceled."));
        QTest::newRow("error with details")
            << MethodResult::error(QStringLiteral("bad_args"), QString(), QCborArray{QStringLiteral("x"), 3});
    }
    void resultRoundTrip()
    {
        QFETCH(MethodResult, result);
        const MethodResult decoded = StandardMethodCodec::decodeResult(StandardMethodCodec::encodeResult(result));
        QCOMPARE(decoded.kind, result.kind);
        QCOMPARE(decoded.value, result.value);
        QCOMPARE(decoded.code, result.code);
        QCOMPARE(decoded.message, result.message);
        QCOMPARE(decoded.details, result.details);
    }

    void notImplementedIsTheEmptyReply()
    {
        QVERIFY(StandardMethodCodec::encodeResult(MethodResult::notImplemented()).isEmpty());
        QVERIFY(StandardMethodCodec::decodeResult(QByteArray()).isNotImplemented());
    }

    void malformedResult_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not cbor") << QByteArray("\xff", 1);
        QTest::newRow("unknown kind") << QCborArray{2, 1}.toCborValue().toCbor();
        QTest::newRow("success without value") << QCborArray{0}.toCborValue().toCbor();
        QTest::newRow("error code is a number")
            << QCborArray{1, 5, QStringLiteral("m"), QCborValue()}.toCborValue().toCbor();
        QTest::newRow("trailing bytes") << StandardMethodCodec::encodeResult(MethodResult::success(1)) + "\x01";
    }
    void malformedResult()
    {
        QFETCH(QByteArray, bytes);
        const MethodResult decoded = StandardMethodCodec::decodeResult(bytes);
        QVERIFY(decoded.isError());
        QCOMPARE(decoded.code, QStringLiteral("invalid_reply"));
    }
};

QTEST_GUILESS_MAIN(TestMethodCodec)
#include "tst_method_codec.moc"
