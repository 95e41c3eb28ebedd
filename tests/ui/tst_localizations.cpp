#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_el.h"
#include "app/l10n/app_localizations_en.h"

#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestLocalizations)
#include "tst_localizations.moc"
