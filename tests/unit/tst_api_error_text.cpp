/*
 * Pins the texts made from a backend failure: the name and position of six ApiErrorType values,
 * the diagnostic text of an ApiException, and the sentence that apiExceptionMessage builds for the
 * user in English and Greek. The last two are table-driven: Qt Test fills a table from the _data
 * slot, then runs the slot of the same name once for each row, where QFETCH reads the columns by
 * name. Column names and types therefore have to agree between the two slots of a pair.
 */
#include "app/utils/api_error_text.h"

#include "app/l10n/app_localizations.h"

#include <QTest>

using namespace quorvane;

// Lets a QVariant, in which Qt Test carries the values of a row, hold an ApiException. The macro
// has to stand at global scope, so it comes before the class and not inside it.
Q_DECLARE_METATYPE(ApiException)

class TestApiErrorText final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typeOrderAndText()
    {
        // The place in this list is the number the value must have: network is 0, conflict 1, and
        // so on to invalidResponse at 5. A reordered enum fails here although its names are
        // unchanged.
        const QList<std::pair<ApiErrorType, QString>> values{
            {ApiErrorType::network, QStringLiteral("ApiErrorType.network")},
            {ApiErrorType::conflict, QStringLiteral("ApiErrorType.conflict")},
            {ApiErrorType::invalidCode, QStringLiteral("ApiErrorType.invalidCode")},
            {ApiErrorType::actionTokenInvalid, QStringLiteral("ApiErrorType.actionTokenInvalid")},
            {ApiErrorType::httpError, QStringLiteral("ApiErrorType.httpError")},
            {ApiErrorType::invalidResponse, QStringLiteral("ApiErrorType.invalidResponse")},
        };
        for (int index = 0; index < values.size(); ++index) {
            QCOMPARE(int(values[index].first), index);
            QCOMPARE(toString(values[index].first), values[index].second);
        }
    }

    void exceptionText_data()
    {
        QTest::addColumn<ApiException>("error");
        QTest::addColumn<QString>("expected");
        QTest::newRow("httpError") << ApiException::httpError(500, QStringLiteral("oops"))
                                   << QStringLiteral("ApiException(ApiErrorType.httpError, 500, oops)");
        // A null QString passed as the body still counts as a message, so the last field prints as
        // nothing; a message that was never given prints as null, as in the row for the kind
        // alone.
        QTest::newRow("httpError with an empty body")
            << ApiException::httpError(204, QString()) << QStringLiteral("ApiException(ApiErrorType.httpError, 204, )");
        QTest::newRow("network leaves the base URL out")
            << ApiException::network(QStringLiteral("Connection refused"), QStringLiteral("https://b.example"))
            << QStringLiteral("ApiException(ApiErrorType.network, null, Connection refused)");
        QTest::newRow("kind only") << ApiException(ApiErrorType::conflict)
                                   << QStringLiteral("ApiException(ApiErrorType.conflict, null, null)");
        QTest::newRow("non-ASCII message") << ApiException::invalidResponse(QStringLiteral("λάθος"))
                                           << QStringLiteral("ApiException(ApiErrorType.invalidResponse, null, λάθος)");
    }

    void exceptionText()
    {
        QFETCH(ApiException, error);
        QFETCH(QString, expected);
        QCOMPARE(error.toString(), expected);
        // what() hands out bytes, so the non-ASCII row holds only if they are UTF-8; any other
        // encoding would turn λάθος into different characters.
        QCOMPARE(QString::fromUtf8(error.what()), expected);
        // Thrown and caught as any standard exception.
        try {
            // The catch goes by reference to the base class, so the virtual what() of the thrown
            // copy answers; catching by value would slice the object.
            throw error;
        } catch (const std::exception& caught) {
            QCOMPARE(QString::fromUtf8(caught.what()), expected);
        }
    }

    void sentences_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<ApiException>("error");
        QTest::addColumn<QString>("expected");

        const QString url = QStringLiteral("https://api.example");
        const ApiException timeout = ApiException::network(QStringLiteral("no complete answer within 20 s"), url);
        const ApiException withMessage(ApiErrorType::conflict, QStringLiteral("ignored"), 409, url);

        QTest::newRow("en network time-out")
            << "en" << timeout
            << QStringLiteral("Could not connect to https://api.example: no complete answer within 20 s");
        // A missing base URL and a missing message go in as empty texts, so the separator stays at
        // the end of the sentence.
        QTest::newRow("en network without base URL or message")
            << "en" << ApiException(ApiErrorType::network) << QStringLiteral("Could not connect to : ");
        QTest::newRow("en conflict ignores its fields")
            << "en" << withMessage << QStringLiteral("Deadlock: the backend could not find a unique username.");
        QTest::newRow("en invalidCode") << "en" << ApiException(ApiErrorType::invalidCode, QStringLiteral("x"))
                                        << QStringLiteral("Incorrect or expired code. Please try again.");
        QTest::newRow("en actionTokenInvalid")
            << "en" << ApiException(ApiErrorType::actionTokenInvalid)
            << QStringLiteral("Your session has expired. Please close and reopen the app to try again.");
        QTest::newRow("en httpError 502 with an empty body")
            << "en" << ApiException::httpError(502, QString()) << QStringLiteral("Provisioning failed (HTTP 502): ");
        // The sentence needs a number, and a missing status appears as 0.
        QTest::newRow("en httpError without a status")
            << "en" << ApiException(ApiErrorType::httpError, QStringLiteral("oops"))
            << QStringLiteral("Provisioning failed (HTTP 0): oops");
        QTest::newRow("en invalidResponse") << "en" << ApiException::invalidResponse(QStringLiteral("X"))
                                            << QStringLiteral("Invalid backend response: X");

        // Only the frame is translated: the reason inside the error stays as it was written.
        QTest::newRow("el network time-out")
            << "el" << timeout
            << QStringLiteral("Δεν ήταν δυνατή η σύνδεση με το https://api.example: no complete answer within 20 s");
        QTest::newRow("el conflict") << "el" << withMessage
                                     << QStringLiteral(
                                            "Αδιέξοδο: το backend δεν μπόρεσε να βρει μοναδικό όνομα χρήστη.");
        QTest::newRow("el invalidCode") << "el" << ApiException(ApiErrorType::invalidCode)
                                        << QStringLiteral("Λανθασμένος ή ληγμένος κωδικός. Δοκιμάστε ξανά.");
        QTest::newRow("el actionTokenInvalid")
            << "el" << ApiException(ApiErrorType::actionTokenInvalid)
            << QStringLiteral("Η συνεδρία σας έληξε. Κλείστε και ξανανοίξτε την εφαρμογή για να δοκιμάσετε ξανά.");
        QTest::newRow("el httpError") << "el" << ApiException::httpError(500, QStringLiteral("oops"))
                                      << QStringLiteral("Το provisioning απέτυχε (HTTP 500): oops");
        QTest::newRow("el httpError without a status")
            << "el" << ApiException(ApiErrorType::httpError) << QStringLiteral("Το provisioning απέτυχε (HTTP 0): ");
        QTest::newRow("el invalidResponse") << "el" << ApiException::invalidResponse(QStringLiteral("X"))
                                            << QStringLiteral("Μη έγκυρη απάντηση backend: X");
    }

    void sentences()
    {
        QFETCH(QString, locale);
        QFETCH(ApiException, error);
        QFETCH(QString, expected);
        const auto texts = lookupAppLocalizations(QLocale(locale));
        // Checked before the sentence, so that a lookup which fell back to another language is
        // reported as such and not as a wrong wording.
        QCOMPARE(texts->localeName(), locale);
        QCOMPARE(apiExceptionMessage(*texts, error), expected);
    }
};

QTEST_GUILESS_MAIN(TestApiErrorText)
#include "tst_api_error_text.moc"
