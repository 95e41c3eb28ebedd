#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_el.h"
#include "app/l10n/app_localizations_en.h"

#include "app/services/ftp_login_test.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <iterator>

using namespace quorvane;

class TestLocalizations final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolvesFromPreferredLanguages_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");
        QTest::newRow("French only") << QStringList{QStringLiteral("fr-FR"), QStringLiteral("fr")} << "el";
        QTest::newRow("English (United States)") << QStringList{QStringLiteral("en-US")} << "en";
        QTest::newRow("German, then English (UK)") << QStringList{QStringLiteral("de-DE"), QStringLiteral("en-GB")} << "en";
        QTest::newRow("Greek (Greece), then English") << QStringList{QStringLiteral("el-GR"), QStringLiteral("en")} << "el";
        QTest::newRow("empty list") << QStringList{} << "el";
        QTest::newRow("Hebrew by its old code") << QStringList{QStringLiteral("iw"), QStringLiteral("en")} << "en";
    }

    void resolvesFromPreferredLanguages()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        QCOMPARE(resolveLanguage(std::nullopt, preferred), expected);
    }

    void explicitChoiceWins()
    {
        const QStringList greekSystem{QStringLiteral("el-GR")};
        QCOMPARE(resolveLanguage(QStringLiteral("en"), greekSystem), QStringLiteral("en"));
        QCOMPARE(resolveLanguage(QStringLiteral("el"), {QStringLiteral("en-US")}), QStringLiteral("el"));
    }

    void loaderAcceptsOnlyGreekAndEnglish_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("form");
        QTest::newRow("en-US") << "en_US" << true << "en";
        QTest::newRow("el-GR") << "el_GR" << true << "el";
        QTest::newRow("de") << "de" << false << "";
        QTest::newRow("he") << "he" << false << "";
        QTest::newRow("iw (deprecated he)") << "iw" << false << "";
    }

    void loaderAcceptsOnlyGreekAndEnglish()
    {
        QFETCH(QString, locale);
        QFETCH(bool, supported);
        QFETCH(QString, form);
        const AppLocalizationsDelegate delegate;
        QCOMPARE(delegate.isSupported(QLocale(locale)), supported);
        if (supported) {
            const auto set = delegate.load(QLocale(locale));
            QCOMPARE(set->localeName(), form);
        } else {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, lookupAppLocalizations(QLocale(locale)));
        }
        QVERIFY(!delegate.shouldReload(AppLocalizationsDelegate{}));
    }

    void textsWithValuesAndParagraphs()
    {
        const AppLocalizationsEn en;
        const AppLocalizationsEl el;
        QCOMPARE(en.scanSweeping(3, 254), QStringLiteral("Scanning the local network... (3/254)"));
        QCOMPARE(el.recordingsFound(0, QStringLiteral("ysdisk/ftp_media/local/autorecords")),
                 QStringLiteral("Βρέθηκαν 0 ημέρες καταγεγραμμένων συνομιλιών στο path: ysdisk/ftp_media/local/autorecords"));
        // A value that looks like a placeholder stays as it is.
        QCOMPARE(en.connectionFailed(QStringLiteral("530 %1 denied")), QStringLiteral("Connection failed: 530 %1 denied"));
        QCOMPARE(el.landingIntro().count(QStringLiteral("\n\n")), 1);
        QVERIFY(!en.landingIntro().contains(QLatin1Char('\n')));
    }

    // Every failure kind has its sentence in both languages, each its own, the Greek one in Greek.
    void everyFailureKindSaysWhatToDo()
    {
        const AppLocalizationsEn en;
        const AppLocalizationsEl el;
        static const QRegularExpression greek(QStringLiteral("[\u0370-\u03FF]"));
        QSet<QString> seen;
        for (const FailureKind kind : allFailureKinds) {
            const QString english = en.failureAdvice(kind);
            const QString greekText = el.failureAdvice(kind);
            QVERIFY2(!english.isEmpty() && !greekText.isEmpty(), qPrintable(QString::number(int(kind))));
            QVERIFY2(!english.contains(greek), qPrintable(english));
            QVERIFY2(greekText.count(greek) > greekText.size() / 2, qPrintable(greekText));
            QVERIFY2(!seen.contains(english) && !seen.contains(greekText), qPrintable(english));
            seen << english << greekText;
        }
        QCOMPARE(seen.size(), 2 * qsizetype(std::size(allFailureKinds)));
    }

    // What the person reads of a failure: no exception class, no temporary path; the rest as it was.
    void thePersonsTextOfAFailure_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a temporary path")
            << QStringLiteral("Exception: installer failed: installer: Error - the package "
                              "/private/var/folders/x7/k2/T/Quorvane/download.123.a8Zq/Tailscale.pkg is damaged")
            << QStringLiteral("installer failed: installer: Error - the package Tailscale.pkg is "
                              "damaged");
        QTest::newRow("a path in parentheses and one in quotes")
            << QStringLiteral("Cannot create a file in /tmp/q/download.1 (\"/tmp/q/x.pkg\"): No space left on device")
            << QStringLiteral("Cannot create a file in download.1 (\"x.pkg\"): No space left on device");
        QTest::newRow("a URL and a route stay")
            << QStringLiteral("Exception: Failed to download Tailscale.pkg (redirected "
                              "to http://127.0.0.1:1/a/b.pkg, which is not https)")
            << QStringLiteral("Failed to download Tailscale.pkg (redirected to "
                              "http://127.0.0.1:1/a/b.pkg, which is not https)");
        QTest::newRow("a folder of one name stays") << QStringLiteral("installer: cannot write to /Applications")
                                                    << QStringLiteral("installer: cannot write to /Applications");
        QTest::newRow("a subnet stays") << QStringLiteral("no route to 192.168.1.0/24")
                                        << QStringLiteral("no route to 192.168.1.0/24");
        QTest::newRow("only the leading class goes")
            << QStringLiteral("Exception: it said Exception: no") << QStringLiteral("it said Exception: no");
    }
    void thePersonsTextOfAFailure()
    {
        QFETCH(QString, description);
        QFETCH(QString, shown);
        QCOMPARE(personText(description), shown);
    }

    // The FTP test's failures by their fixed prefix and the server's reply code.
    void ftpFailureKinds_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<FailureKind>("kind");
        QTest::newRow("refused") << QStringLiteral("connect: Connection refused") << FailureKind::ftpUnreachable;
        QTest::newRow("530 to PASS") << QStringLiteral("530 Login incorrect.") << FailureKind::ftpLoginRefused;
        QTest::newRow("530 on several lines")
            << QStringLiteral("530-Login incorrect.\n530 Bye.") << FailureKind::ftpLoginRefused;
        QTest::newRow("430 of RFC 2577") << QStringLiteral("430 Invalid username or password")
                                         << FailureKind::ftpLoginRefused;
        QTest::newRow("421 greeting") << QStringLiteral("421 Too many connections") << FailureKind::ftpBusy;
        QTest::newRow("another reply") << QStringLiteral("500 OOPS: vsftpd: refusing to run with writable root")
                                       << FailureKind::ftpNoAnswer;
        QTest::newRow("closed") << QStringLiteral("connection closed") << FailureKind::ftpNoAnswer;
        QTest::newRow("a code inside the text is no reply")
            << QStringLiteral("timed out after 530 ms") << FailureKind::ftpNoAnswer;
    }
    void ftpFailureKinds()
    {
        QFETCH(QString, message);
        QFETCH(FailureKind, kind);
        QCOMPARE(failureKind(FtpLoginTestResult{false, message, false}), kind);
    }
};

QTEST_GUILESS_MAIN(TestLocalizations)
#include "tst_localizations.moc"
