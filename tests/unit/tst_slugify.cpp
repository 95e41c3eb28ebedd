/*
 * Pins down, row by row, which strings isValidEmail accepts, what slugify makes of a text, and
 * which letters detail::removeDiacritics reduces to ASCII. Qt Test runs validEmail and slugs once
 * per row of the slot with the same name plus _data, and QFETCH picks up that row's columns by
 * name and type. Rows share no state, so one can be added without touching the others.
 */
#include "app/utils/slugify.h"

#include <QTest>

using namespace quorvane;

class TestSlugify final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validEmail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        QTest::newRow("plain") << QStringLiteral("office@example.com") << true;
        // White space at either end is tolerated, tabs and newlines included; the rows further
        // down show that it is refused inside the address.
        QTest::newRow("surrounding white space") << QStringLiteral("  office@example.com\t\n") << true;
        QTest::newRow("dots and signs in both parts") << QStringLiteral("Front.Desk+pbx@Mail.Example.CO") << true;
        QTest::newRow("not ASCII") << QStringLiteral("γραφείο@παράδειγμα.ελ") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no dot after the at sign") << QStringLiteral("office@example") << false;
        QTest::newRow("dot right after the at sign") << QStringLiteral("office@.com") << false;
        QTest::newRow("dot at the end") << QStringLiteral("office@example.") << false;
        QTest::newRow("nothing before the at sign") << QStringLiteral("@example.com") << false;
        QTest::newRow("space inside") << QStringLiteral("front desk@example.com") << false;
        QTest::newRow("tab inside") << QStringLiteral("front\tdesk@example.com") << false;
        // U+00A0 here and U+3000 below are white space outside ASCII, so a check for the plain
        // space and tab alone would let them through.
        QTest::newRow("no-break space inside") << QStringLiteral("front\u00a0desk@example.com") << false;
        QTest::newRow("ideographic space inside") << QStringLiteral("front\u3000desk@example.com") << false;
        QTest::newRow("second at sign") << QStringLiteral("office@home@example.com") << false;
        // The x keeps the newline from being trimmed as trailing space, so a match that stops at
        // the end of the first line would fail here.
        QTest::newRow("newline before the end") << QStringLiteral("office@example.com\nx") << false;
    }

    void validEmail()
    {
        QFETCH(const QString, text);
        QFETCH(const bool, valid);
        QCOMPARE(isValidEmail(text), valid);
    }

    void slugs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("slug");

        QTest::newRow("accents") << QStringLiteral("Crème Brûlée 2024!") << QStringLiteral("creme-brulee-2024");
        // Lower-casing gives ω, which is not in the table and becomes a separator; at the start it
        // is trimmed, so the slug begins at "mega".
        QTest::newRow("greek letter and underscore") << QStringLiteral("Ωmega_Ünit") << QStringLiteral("mega-unit");
        QTest::newRow("address in capitals")
            << QStringLiteral("  Front.Desk@Mail.Example.COM ") << QStringLiteral("front-desk-mail-example-com");
        QTest::newRow("runs of signs") << QStringLiteral("a..@@--b") << QStringLiteral("a-b");
        // ß turns into one hyphen, while "-ø" and "-æ" are runs of two separators that shrink to
        // one hyphen each.
        QTest::newRow("letters outside the table")
            << QStringLiteral("straße-øre-æble") << QStringLiteral("stra-e-re-ble");
        // Every letter becomes a separator and the remaining hyphen is trimmed, so a text that is
        // not empty can still give an empty slug.
        QTest::newRow("nothing left") << QStringLiteral("λόγος") << QString();
        // The emoji is two UTF-16 units in a QString, yet leaves a single hyphen.
        QTest::newRow("outside the BMP") << QStringLiteral("a\U0001F4DEb") << QStringLiteral("a-b");
    }

    void slugs()
    {
        QFETCH(const QString, text);
        QFETCH(const QString, slug);
        QCOMPARE(slugify(text), slug);
    }

    // Exactly the table's 27 letters lose their marks, upper case included through lower-casing.
    void diacritics()
    {
        const QString keys = QStringLiteral("áàäâãåéèëêíìïîóòöôõúùüûñçýÿ");
        // Guards the literal itself: letters stored as base plus combining mark would make it
        // longer than 27.
        QCOMPARE(keys.size(), 27);
        QCOMPARE(detail::removeDiacritics(keys), QStringLiteral("aaaaaaeeeeiiiiooooouuuuncyy"));
        QCOMPARE(detail::removeDiacritics(keys.toUpper()), QStringLiteral("aaaaaaeeeeiiiiooooouuuuncyy"));
        for (const QString& kept : {QStringLiteral("ß"), QStringLiteral("ø"), QStringLiteral("æ"), QStringLiteral("ő"),
                                    QStringLiteral("ā"), QStringLiteral("ά"), QStringLiteral("ł")})
            QCOMPARE(detail::removeDiacritics(kept), kept);
    }
};

QTEST_GUILESS_MAIN(TestSlugify)
#include "tst_slugify.moc"
