// Texts that fit: labels break lines at spaces only, elide a word wider than the line in the middle
// (the whole text as tool tip and accessible name), copy the text as it was set, balance titles;
// and every screen in both languages, with the longest values, shows each value whole or elided.

#include "screen_tour.h"
#include "toolkit/text_label.h"
#include "toolkit/theme.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using toolkit::TextLabel;

namespace {

struct Line {
    QString text;
    bool startsInsideWord = false;
    bool overflows = false;
};

// The lines as QLabel lays the text out: a plain-text document as wide as the label's contents.
QList<Line> linesOf(const QLabel* label)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    QTextOption option(label->alignment());
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setPlainText(label->text());
    const qreal width = label->contentsRect().width() - 2 * label->margin();
    document.setTextWidth(width);
    document.size(); // lays the whole document out
    QList<Line> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int start = line.textStart();
            QString shown = text.mid(start, line.textLength());
            shown.remove(QChar(0x2060));
            lines.append(Line{shown.trimmed(), start > 0 && !text.at(start - 1).isSpace() && !text.at(start).isSpace(),
                              line.naturalTextWidth() > width + 0.5});
        }
    }
    return lines;
}

QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Lays the label out at `width` in a window, as a screen's column would.
struct Shown {
    QWidget window;
    TextLabel* label = new TextLabel(&window);

    Shown(const QString& text, int width, const QString& style = {})
    {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (!style.isEmpty())
            label->setProperty("textStyle", style);
        label->setText(text);
        window.resize(width, 400);
        label->setGeometry(0, 0, width, label->heightForWidth(width));
        window.show();
        QCoreApplication::processEvents();
        label->resize(width, label->heightForWidth(width));
    }
};

QMenu* openContextMenu(QWidget* widget)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, widget->rect().center(),
                            widget->mapToGlobal(widget->rect().center()));
    QCoreApplication::sendEvent(widget, &event);
    return widget->findChild<QMenu*>();
}

QAction* action(QMenu* menu, const QString& qtText)
{
    for (QAction* a : menu->actions())
        if (a->text() == QCoreApplication::translate("QWidgetTextControl", qtText.toUtf8().constData()))
            return a;
    return nullptr;
}

} // namespace

class TestTextFit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { toolkit::theme::apply(*qApp); }

    void breaksOnlyAtSpaces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("style");
        QTest::newRow("host name") << QStringLiteral("This computer connected as t6239-acc121706092-server")
                                   << QStringLiteral("t6239-acc121706092-server") << QStringLiteral("titleMedium");
        QTest::newRow("path") << QStringLiteral(
                                     "Found 12 days of recorded calls at path: ysdisk/ftp_media/local/autorecords")
                              << QStringLiteral("ysdisk/ftp_media/local/autorecords") << QString();
        QTest::newRow("e-mail") << QStringLiteral(
                                       "We sent a 6-digit code to a.long-name@office-example.com. Enter it below.")
                                << QStringLiteral("a.long-name@office-example.com.") << QString();
    }
    // At every width from the value's own to the whole text's, a plain QLabel breaks inside the
    // value at some of them; this label never does, and shows the value whole.
    void breaksOnlyAtSpaces()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QFETCH(QString, style);
        bool plainBrokeInside = false;
        const int from = QFontMetrics(QApplication::font()).horizontalAdvance(value) + 30;
        for (int width = from; width < from + 260; width += 7) {
            Shown shown(text, width, style);
            QLabel plain(text, &shown.window);
            plain.setWordWrap(true);
            plain.setFont(shown.label->font());
            plain.setGeometry(0, 0, width, plain.heightForWidth(width));
            for (const Line& line : linesOf(&plain))
                plainBrokeInside = plainBrokeInside || line.startsInsideWord;
            bool whole = false;
            for (const Line& line : linesOf(shown.label)) {
                QVERIFY2(!line.startsInsideWord, qPrintable(QStringLiteral("width %1: %2").arg(width).arg(line.text)));
                QVERIFY2(!line.overflows, qPrintable(QStringLiteral("width %1: %2").arg(width).arg(line.text)));
                whole = whole || line.text.contains(value);
            }
            QVERIFY2(whole, qPrintable(QStringLiteral("width %1").arg(width)));
            QCOMPARE(shown.label->fullText(), text);
            QCOMPARE(accessibleName(shown.label), text);
            QVERIFY(!shown.label->isElided());
        }
        QVERIFY2(plainBrokeInside, "the widths tried never break the value: the row shows nothing");
    }

    void elidesInTheMiddle()
    {
        const QString email = QStringLiteral("accounts-payable.department@northwind-logistics-international.example");
        const QString text = QStringLiteral("A confirmation email has been sent to ") + email + QLatin1Char('.');
        Shown shown(text, 260);
        QVERIFY(shown.label->isElided());
        const QList<Line> lines = linesOf(shown.label);
        const Line& last = lines.last();
        QVERIFY2(last.text.startsWith(QStringLiteral("accounts-")) && last.text.contains(QChar(0x2026)) &&
                     last.text.endsWith(QStringLiteral(".example.")),
                 qPrintable(last.text));
        for (const Line& line : lines)
            QVERIFY2(!line.overflows && !line.startsInsideWord, qPrintable(line.text));
        QCOMPARE(shown.label->toolTip(), text);
        QCOMPARE(accessibleName(shown.label), text);

        // Wide enough again: whole, and the tool tip goes.
        shown.window.resize(900, 400);
        shown.label->resize(900, shown.label->heightForWidth(900));
        QVERIFY(!shown.label->isElided());
        QVERIFY(shown.label->toolTip().isEmpty());
        QCOMPARE(shown.label->text(), text);
        // A tool tip of the screen's own is left alone.
        shown.label->setToolTip(QStringLiteral("mine"));
        shown.label->setText(QStringLiteral("short"));
        QCOMPARE(shown.label->toolTip(), QStringLiteral("mine"));
    }

    void copiesTheTextAsSet()
    {
        const QString host = QStringLiteral("t6239-acc121706092-northwind-logistics-international-server-01");
        const QString text = QStringLiteral("This computer connected as ") + host;
        Shown shown(text, 280, QStringLiteral("titleMedium"));
        QVERIFY(shown.label->isElided());
        QClipboard* clipboard = QGuiApplication::clipboard();

        // Nothing selected: Copy takes the whole text.
        clipboard->clear();
        QMenu* menu = openContextMenu(shown.label);
        QVERIFY(menu);
        QAction* copy = action(menu, QStringLiteral("&Copy"));
        QVERIFY(copy);
        copy->trigger();
        QCOMPARE(clipboard->text(), text);
        menu->close();

        // Select All, then Copy: the text as set, not the elided or joined form on screen.
        menu = openContextMenu(shown.label);
        action(menu, QStringLiteral("Select All"))->trigger();
        QVERIFY(shown.label->hasSelectedText());
        QCOMPARE(shown.label->copyableSelection(), text);

        // A part of the sentence, and a part of the elided name, which stands for all of it.
        shown.label->setSelection(5, 8);
        QCOMPARE(shown.label->copyableSelection(), QStringLiteral("computer"));
        const int at = int(shown.label->text().indexOf(QChar(0x2026)));
        shown.label->setSelection(at - 3, 5);
        QCOMPARE(shown.label->copyableSelection(), host);

        // Ctrl+C (Cmd+C) on a selection in a label that has the focus.
        shown.label->setFocusPolicy(Qt::ClickFocus);
        shown.label->setFocus();
        shown.label->setSelection(0, 4);
        clipboard->clear();
        QTest::keySequence(shown.label, QKeySequence::Copy);
        QCOMPARE(clipboard->text(), QStringLiteral("This"));
    }

    void joinedWordCopiesWithoutJoiners()
    {
        const QString path = QStringLiteral("ysdisk/ftp_media/local/autorecords");
        const QString text = QStringLiteral("Found 12 days of recorded calls at path: ") + path;
        // The width at which a plain label breaks the path at a slash.
        for (int width = 240; width < 420; width += 5) {
            Shown shown(text, width);
            if (shown.label->text() == text)
                continue;
            const int at = int(shown.label->text().indexOf(QStringLiteral("y\u2060s")));
            QVERIFY(at > 0);
            shown.label->setSelection(at, int(shown.label->text().size()) - at);
            QCOMPARE(shown.label->copyableSelection(), path);
            return;
        }
        QFAIL("no width joined the path");
    }

    void balancesTitles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << QStringLiteral("What would you like to do?");
        QTest::newRow("el") << QStringLiteral("Τι θα θέλατε να κάνετε;");
        QTest::newRow("long") << QStringLiteral("You already have a Quorvane registration for this address");
    }
    // Wherever a title wraps, its last line holds more than one word (where the line before can
    // spare one: a 22-pixel Greek title in 120 pixels cannot always).
    void balancesTitles()
    {
        QFETCH(QString, text);
        int wrapped = 0, balanced = 0;
        for (int width = 120; width < 520; width += 9) {
            Shown shown(text, width, QStringLiteral("title"));
            const QList<Line> lines = linesOf(shown.label);
            if (lines.size() < 2)
                continue;
            ++wrapped;
            if (lines.size() == 2) {
                // Balanced: no other break between two words makes the wider line narrower.
                const QFontMetricsF metrics(shown.label->font());
                const QStringList words =
                    QString(lines.first().text + u' ' + lines.last().text).split(u' ', Qt::SkipEmptyParts);
                const auto widest = [&](qsizetype split) {
                    return std::max(metrics.horizontalAdvance(words.mid(0, split).join(u' ')),
                                    metrics.horizontalAdvance(words.mid(split).join(u' ')));
                };
                const qreal shownWidest = widest(lines.first().text.split(u' ', Qt::SkipEmptyParts).size());
                for (qsizetype split = 1; split < words.size(); ++split)
                    QVERIFY2(widest(split) >= shownWidest - 1,
                             qPrintable(QStringLiteral("width %1: '%2' / '%3'")
                                            .arg(width)
                                            .arg(lines.first().text, lines.last().text)));
                ++balanced;
            }
            const QString lastTwo =
                lines.at(lines.size() - 2).text.section(QLatin1Char(' '), -1) + QLatin1Char(' ') + lines.last().text;
            if (QFontMetrics(shown.label->font()).horizontalAdvance(lastTwo) > width ||
                !lines.at(lines.size() - 2).text.contains(QLatin1Char(' ')))
                continue;
            QVERIFY2(lines.last().text.contains(QLatin1Char(' ')),
                     qPrintable(QStringLiteral("width %1: last line '%2'").arg(width).arg(lines.last().text)));
            for (const Line& line : lines)
                QVERIFY2(!line.overflows, qPrintable(line.text));
            QCOMPARE(accessibleName(shown.label), text);
        }
        QVERIFY(wrapped > 0);
        QVERIFY(balanced > 0);
    }

    void everyScreenFits_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("el") << QStringLiteral("el");
    }
    // The program's window, the longest values: no line starts inside a word, none runs past its
    // label, no label past the window, and each value is either on screen whole or elided with
    // the whole text in the tool tip.
    void everyScreenFits()
    {
        QFETCH(QString, language);
        QTemporaryDir pkiDir;
        QString why;
        const std::optional<backendtest::TestPki> pki = backendtest::makeTestPki(
            pkiDir.path(), QStringLiteral("Text Fit CA"), {QStringLiteral("IP:127.0.0.1")}, &why);
        QVERIFY2(pki, qPrintable(why));
        const testsupport::TourValues values;
        const QStringList valueTexts{values.host,  values.user,           values.path,
                                     values.email, values.routerHostname, values.networks.first().interfaceName};
        QStringList stops, problems;
        int valuesSeen = 0;
        why =
            testsupport::tourEveryScreen(language, values, *pki, [&](testsupport::TestRoot& root, const QString& stop) {
                stops << stop;
                // A button's words fit inside its frame, the focused frame too (drawn inside the padding).
                QWidget* focused = QApplication::focusWidget();
                for (QPushButton* button : root.findChildren<QPushButton*>()) {
                    if (!button->isVisibleTo(&root) || button->text().isEmpty() || !button->isEnabled())
                        continue;
                    button->setFocus(Qt::OtherFocusReason);
                    button->style()->unpolish(button);
                    button->style()->polish(button);
                    QStyleOptionButton option;
                    option.initFrom(button);
                    option.text = button->text();
                    option.state |= QStyle::State_HasFocus;
                    const int room =
                        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
                    if (button->fontMetrics().horizontalAdvance(button->text()) > room)
                        problems << stop + QLatin1Char(' ') + button->objectName() +
                                        QStringLiteral(": focused, its text is clipped: ") + button->text();
                }
                if (focused)
                    focused->setFocus(Qt::OtherFocusReason);
                for (TextLabel* label : root.findChildren<TextLabel*>()) {
                    if (!label->isVisibleTo(&root) || label->fullText().isEmpty())
                        continue;
                    const QString where = stop + QLatin1Char(' ') + label->objectName() + QStringLiteral(": ");
                    QString shown;
                    for (const Line& line : linesOf(label)) {
                        if (line.startsInsideWord)
                            problems << where + QStringLiteral("a line starts inside a word: ") + line.text;
                        if (line.overflows)
                            problems << where + QStringLiteral("a line runs past the label: ") + line.text;
                        shown += line.text + QLatin1Char(' ');
                    }
                    const QRect inWindow(label->mapTo(&root, QPoint(0, 0)), label->size());
                    if (inWindow.right() >= root.width())
                        problems << where + QStringLiteral("wider than the window");
                    for (const QString& value : valueTexts) {
                        if (!label->fullText().contains(value))
                            continue;
                        ++valuesSeen;
                        if (label->isElided() ? label->toolTip() != label->fullText() : !shown.contains(value))
                            problems << where +
                                            QStringLiteral("%1 is neither whole nor elided with a tool tip").arg(value);
                    }
                    if (label->isElided() && accessibleName(label) != label->fullText())
                        problems << where + QStringLiteral("elided, but its name is not the whole text");
                }
            });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Every screen and state, each failure kind of the FTP test and the installer among them.
        QCOMPARE(stops.size(), 39);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY2(valuesSeen >= 12, qPrintable(QString::number(valuesSeen)));
    }
};

QTEST_MAIN(TestTextFit)
#include "tst_text_fit.moc"
