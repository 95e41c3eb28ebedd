#include "channel_await.h"

#include "toolkit/channel/binary_messenger.h"
#include "toolkit/channel/engine.h"
#include "toolkit/channel/method_channel.h"
#include "toolkit/channel/plugin_registrar.h"
#include "toolkit/channel/view_controller.h"

#include <QCborMap>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace toolkit;

namespace {

const QString channelName = QStringLiteral("test/channel");

// Answers "echo" with its arguments, "fail" with an error, "later" after 50 ms, "twice" twice and
// drops the sink of "drop"; anything else is not implemented.
void testHandler(const MethodCall& call, MethodChannel::ResultSink sink)
{
    if (call.method == QLatin1String("echo")) {
        sink(MethodResult::success(call.arguments));
    } else if (call.method == QLatin1String("fail")) {
        sink(MethodResult::error(QStringLiteral("E42"), QStringLiteral("it failed"),
                                 QCborMap{{QStringLiteral("why"), QStringLiteral("because")}}));
    } else if (call.method == QLatin1String("later")) {
        QTimer::singleShot(50, qApp, [sink, value = call.arguments] { sink(MethodResult::success(value)); });
    } else if (call.method == QLatin1String("twice")) {
        sink(MethodResult::success(1));
        sink(MethodResult::success(2));
    } else if (call.method == QLatin1String("drop")) {
        // The sink goes out of scope unanswered.
    } else {
        sink(MethodResult::notImplemented());
    }
}

} // namespace

Q_DECLARE_METATYPE(toolkit::MethodResult)

class TestMethodChannel final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliveryIsQueuedAndCopied()
    {
        BinaryMessenger messenger;
        QByteArray received;
        bool handlerReturned = false;
        bool replyBeforeHandlerReturned = false;
        messenger.setMessageHandler(channelName, [&](const QByteArray& message, BinaryMessenger::Reply reply) {
            received = message;
            reply(QByteArrayLiteral("pong"));
            handlerReturned = true;
        });
        QByteArray message("ping");
        QByteArray replied;
        messenger.send(channelName, message, [&](const QByteArray& bytes) {
            replyBeforeHandlerReturned = !handlerReturned;
            replied = bytes;
        });
        message[0] = 'X';
        QVERIFY(received.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(replied, QByteArrayLiteral("pong"), 2000);
        QCOMPARE(received, QByteArrayLiteral("ping"));
        QVERIFY(!replyBeforeHandlerReturned);
    }

    void replies_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<MethodResult>("expected");
        const QCborValue args = QCborMap{{QStringLiteral("width"), 520}, {QStringLiteral("height"), 760}};
        QTest::newRow("success") << QStringLiteral("echo") << MethodResult::success(args);
        QTest::newRow("answered later") << QStringLiteral("later") << MethodResult::success(args);
        QTest::newRow("error keeps code, message and details")
            << QStringLiteral("fail")
            << MethodResult::error(QStringLiteral("E42"), QStringLiteral("it failed"),
                                   QCborMap{{QStringLiteral("why"), QStringLiteral("because")}});
        QTest::newRow("unknown method") << QStringLiteral("nope") << MethodResult::notImplemented();
        QTest::newRow("only the first of two replies counts") << QStringLiteral("twice") << MethodResult::success(1);
        QTest::newRow("a dropped sink is not implemented") << QStringLiteral("drop") << MethodResult::notImplemented();
    }
    void replies()
    {
        QFETCH(QString, method);
        QFETCH(MethodResult, expected);
        BinaryMessenger messenger;
        MethodChannel(&messenger, channelName).setMethodCallHandler(testHandler);

        const QCborValue args = QCborMap{{QStringLiteral("width"), 520}, {QStringLiteral("height"), 760}};
        const auto result = testing::await(MethodChannel(&messenger, channelName).invokeMethod(method, args));
        QVERIFY(result);
        QCOMPARE(result->kind, expected.kind);
        QCOMPARE(result->value, expected.value);
        QCOMPARE(result->code, expected.code);
        QCOMPARE(result->message, expected.message);
        QCOMPARE(result->details, expected.details);
    }

    void missingOrRemovedHandlerIsNotImplemented()
    {
        BinaryMessenger messenger;
        MethodChannel channel(&messenger, channelName);
        auto result = testing::await(channel.invokeMethod(QStringLiteral("echo")));
        QVERIFY(result && result->isNotImplemented());

        channel.setMethodCallHandler(testHandler);
        QVERIFY(messenger.hasHandler(channelName));
        channel.setMethodCallHandler({});
        QVERIFY(!messenger.hasHandler(channelName));
        result = testing::await(channel.invokeMethod(QStringLiteral("echo")));
        QVERIFY(result && result->isNotImplemented());
    }

    void messageThatIsNotACallGetsAnError()
    {
        BinaryMessenger messenger;
        MethodChannel(&messenger, channelName).setMethodCallHandler(testHandler);
        std::optional<MethodResult> result;
        messenger.send(channelName, QByteArrayLiteral("\xff\x00"),
                       [&](const QByteArray& bytes) { result = StandardMethodCodec::decodeResult(bytes); });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
        QVERIFY(result->isError());
        QCOMPARE(result->code, QStringLiteral("malformed_call"));
    }

    void channelObjectMayGoWhileAwaiting()
    {
        BinaryMessenger messenger;
        MethodChannel(&messenger, channelName).setMethodCallHandler(testHandler);
        auto channel = std::make_unique<MethodChannel>(&messenger, channelName);
        auto outcome = testing::start(channel->invokeMethod(QStringLiteral("later"), 7));
        channel.reset();
        QVERIFY(testing::finish(outcome));
        QVERIFY(outcome->value && outcome->value->isSuccess());
        QCOMPARE(outcome->value->value, QCborValue(7));
    }

    void messengerGoneGivesChannelClosed()
    {
        auto messenger = std::make_unique<BinaryMessenger>();
        MethodChannel::ResultSink held;
        MethodChannel channel(messenger.get(), channelName);
        channel.setMethodCallHandler([&](const MethodCall&, MethodChannel::ResultSink sink) { held = sink; });

        auto outcome = testing::start(channel.invokeMethod(QStringLiteral("echo")));
        QTRY_VERIFY_WITH_TIMEOUT(bool(held), 2000);
        messenger.reset();
        QVERIFY(testing::finish(outcome));
        QVERIFY(outcome->value && outcome->value->isError());
        QCOMPARE(outcome->value->code, QStringLiteral("channel_closed"));
        held(MethodResult::success()); // a late answer to a dead messenger goes nowhere

        const auto again = testing::await(channel.invokeMethod(QStringLiteral("echo")));
        QVERIFY(again && again->isError());
        QCOMPARE(again->code, QStringLiteral("channel_closed"));
    }

    void engineRunsTheLibraryEntry()
    {
        ViewController controller;
        QByteArray announced;
        controller.engine()->messenger()->setMessageHandler(
            QStringLiteral("test/entry"),
            [&](const QByteArray& message, BinaryMessenger::Reply) { announced = message; });

        QString error;
        // A base name, as the host passes it: the platform's prefix and suffix are found.
        QVERIFY2(controller.engine()->run(QStringLiteral(TEST_APP_LIBRARY), &error), qPrintable(error));
        auto* label = controller.view()->findChild<QLabel*>(QStringLiteral("libraryLabel"));
        QVERIFY(label);
        QTRY_COMPARE_WITH_TIMEOUT(announced, QByteArrayLiteral("entered"), 2000);

        QVERIFY(!controller.engine()->run(QStringLiteral(TEST_APP_LIBRARY), &error));
        QVERIFY(error.contains(QLatin1String("already running")));
    }

    void engineRefusesLibraries_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("missing") << QStringLiteral(TEST_APP_LIBRARY "_missing") << QStringLiteral("_missing");
        QTest::newRow("no entry") << QStringLiteral(TEST_NO_ENTRY_LIBRARY)
                                  << QStringLiteral("the library has no entry quorvane_app_main");
    }
    void engineRefusesLibraries()
    {
        QFETCH(QString, path);
        QFETCH(QString, errorPart);
        ViewController controller;
        QString error;
        QVERIFY(!controller.engine()->run(path, &error));
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }

    void registrarsFollowTheController()
    {
        QMainWindow window;
        auto* controller = new ViewController;
        PluginRegistrar* first = controller->registrarForPlugin(QStringLiteral("B"));
        controller->registrarForPlugin(QStringLiteral("A"));
        QCOMPARE(controller->registrarForPlugin(QStringLiteral("B")), first);
        QCOMPARE(controller->registeredPlugins(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
        QCOMPARE(first->messenger(), controller->engine()->messenger());
        QCOMPARE(first->view(), controller->engine()->view());

        window.setCentralWidget(controller);
        QCOMPARE(first->window(), &window);
    }
};

QTEST_MAIN(TestMethodChannel)
#include "tst_method_channel.moc"
