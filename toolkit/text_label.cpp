#include "toolkit/text_label.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

// Keeps the characters on either side on one line; it has no width and is never drawn.
constexpr char16_t wordJoiner = 0x2060;

struct Segment {
    QString text; // as set
    bool space = false;
    QString shown; // a word's form on screen (elided), or the run of spaces
    bool joined = false;
    bool lineBreak = false; // a run of spaces shown as one line separator
};

QList<Segment> segmentsOf(const QString& text)
{
    QList<Segment> segments;
    qsizetype start = 0;
    while (start < text.size()) {
        const bool space = text.at(start).isSpace();
        qsizetype end = start + 1;
        while (end < text.size() && text.at(end).isSpace() == space)
            ++end;
        const QString part = text.mid(start, end - start);
        segments.append(Segment{part, space, part});
        start = end;
    }
    return segments;
}

// Letters, digits and marks hold together; a hyphen, a slash, a dot or an @ may let a line break.
bool breaksOnlyAtSpaces(const QString& word)
{
    return std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber() || c.isMark(); });
}

QString joinedForm(const QString& word)
{
    QString joined;
    joined.reserve(word.size() * 2);
    for (qsizetype i = 0; i < word.size(); ++i) {
        joined.append(word.at(i));
        // Never between the two halves of a surrogate pair.
        if (i + 1 < word.size() && !word.at(i).isHighSurrogate())
            joined.append(QChar(wordJoiner));
    }
    return joined;
}

// The shown text, and where each segment starts in it.
QString build(const QList<Segment>& segments, QList<qsizetype>* starts)
{
    QString shown;
    starts->clear();
    for (const Segment& segment : segments) {
        starts->append(shown.size());
        if (segment.lineBreak)
            shown.append(QChar(QChar::LineSeparator));
        else
            shown.append(segment.joined ? joinedForm(segment.shown) : segment.shown);
    }
    return shown;
}

// Where Qt's word wrapping starts each line of `shown` at `width`.
QList<qsizetype> lineStarts(const QString& shown, const QFont& font, qreal width)
{
    QString measured = shown;
    measured.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    QTextLayout layout(measured, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<qsizetype> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
    }
    layout.endLayout();
    return starts;
}

qsizetype segmentAt(const QList<qsizetype>& starts, qsizetype position)
{
    return qsizetype(std::upper_bound(starts.cbegin(), starts.cend(), position) - starts.cbegin()) - 1;
}

// Joins every word that the wrapping at `width` would break inside, until none is; a joined word
// can move to the next line and push another one across the edge.
QString joinWordsBrokenInside(QList<Segment>& segments, const QFont& font, qreal width, QList<qsizetype>* starts,
                              QList<qsizetype>* lines)
{
    for (;;) {
        const QString shown = build(segments, starts);
        *lines = lineStarts(shown, font, width);
        bool joinedOne = false;
        for (const qsizetype lineStart : std::as_const(*lines)) {
            if (lineStart == 0 || lineStart >= shown.size() || shown.at(lineStart - 1).isSpace() ||
                shown.at(lineStart).isSpace())
                continue;
            Segment& segment = segments[segmentAt(*starts, lineStart)];
            if (!segment.space && !segment.joined) {
                segment.joined = true;
                joinedOne = true;
            }
        }
        if (!joinedOne)
            return shown;
    }
}

// Makes the run of spaces before `position` a line break of its own.
void breakBefore(QList<Segment>& segments, const QList<qsizetype>& starts, qsizetype position)
{
    const qsizetype before = segmentAt(starts, position - 1);
    if (position > 0 && before >= 0 && segments[before].space && !segments[before].text.contains(QLatin1Char('\n')))
        segments[before].lineBreak = true;
}

// Two lines: the narrowest width that keeps them two evens them out. Narrower widths could break a
// word at a hyphen or a slash, which none may be.
QString balanceTwoLines(QList<Segment>& segments, const QFont& font, int width, QList<qsizetype>* starts)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (Segment& segment : segments) {
        if (segment.space)
            continue;
        segment.joined = segment.joined || !breaksOnlyAtSpaces(segment.text);
        widest = std::max(widest, metrics.horizontalAdvance(segment.shown));
    }
    const QString shown = build(segments, starts);
    int low = int(std::ceil(widest)), high = width;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (lineStarts(shown, font, middle).size() <= 2)
            high = middle;
        else
            low = middle + 1;
    }
    for (const qsizetype lineStart : lineStarts(shown, font, high))
        breakBefore(segments, *starts, lineStart);
    return build(segments, starts);
}

// More lines: no word alone on the last line, when the one before can spare its last word.
QString keepLastWordCompany(QList<Segment>& segments, const QFont& font, int width, const QList<qsizetype>& breaks,
                            QList<qsizetype>* starts, const QString& shown)
{
    const qsizetype last = segmentAt(*starts, breaks.last());
    const qsizetype previous = last - 2; // the word before, across one run of spaces
    const bool alone = last == segments.size() - 1 || (last == segments.size() - 2 && segments.last().space);
    if (!alone || previous <= 0 || segments[last].space || starts->at(previous) <= breaks.at(breaks.size() - 2) ||
        QFontMetricsF(font).horizontalAdvance(segments[previous].shown + QLatin1Char(' ') + segments[last].shown) >
            width)
        return shown;
    breakBefore(segments, *starts, starts->at(previous));
    return build(segments, starts);
}

} // namespace

TextLabel::TextLabel(QWidget* parent) : WrappingLabel(parent)
{
    // Text from outside (a server's message, a file name) is never read as markup.
    setTextFormat(Qt::PlainText);
}

void TextLabel::setText(const QString& text)
{
    if (text == m_text && !m_pieces.isEmpty())
        return;
    m_text = text;
    relayout();
}

void TextLabel::relayout()
{
    QList<Segment> segments = segmentsOf(m_text);
    const bool laidOut = testAttribute(Qt::WA_LaidOut) || testAttribute(Qt::WA_Resized);
    // A pixel to spare: the label's own document may measure a hair wider than a text layout.
    const int width = contentsRect().width() - 2 * margin() - 1;
    const QFont& font = this->font();
    const QFontMetricsF metrics(font);
    QList<qsizetype> starts;
    QString shown;
    m_elided = false;
    if (!laidOut || width <= 0 || (!m_text.contains(QLatin1Char('\n')) && metrics.horizontalAdvance(m_text) <= width)) {
        shown = build(segments, &starts); // one line as it is: nothing to do
    } else {
        const QString style = property("textStyle").toString();
        const bool balance = style == QLatin1String("title") || style == QLatin1String("titleMedium");
        for (Segment& segment : segments) {
            if (segment.space)
                continue;
            if (metrics.horizontalAdvance(segment.text) > width) {
                segment.shown = metrics.elidedText(segment.text, Qt::ElideMiddle, width);
                segment.joined = true;
                m_elided = true;
            }
        }
        QList<qsizetype> breaks;
        shown = joinWordsBrokenInside(segments, font, width, &starts, &breaks);
        if (balance && breaks.size() == 2 && !m_elided)
            shown = balanceTwoLines(segments, font, width, &starts);
        else if (balance && breaks.size() > 2)
            shown = keepLastWordCompany(segments, font, width, breaks, &starts, shown);
    }

    m_pieces.clear();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) : shown.size();
        m_pieces.append(
            Piece{starts.at(i), end - starts.at(i), segments.at(i).text, segments.at(i).shown != segments.at(i).text});
    }
    m_shown = shown;
    QLabel::setText(shown);

    // The whole text where the line cannot show it, and the text as set for screen readers where
    // the line shows another form; never over a tool tip or name that the screen set itself.
    const auto own = [](QString& ours, const QString& current, const QString& wanted, auto set) {
        const bool mine = current.isEmpty() || current == ours;
        if (!mine)
            return;
        ours = wanted;
        set(wanted);
    };
    own(m_ownToolTip, toolTip(), m_elided ? m_text : QString(), [this](const QString& t) { setToolTip(t); });
    own(m_ownAccessibleName, accessibleName(), shown != m_text ? m_text : QString(),
        [this](const QString& t) { setAccessibleName(t); });
}

QString TextLabel::copyableSelection() const
{
    if (!hasSelectedText())
        return QString();
    const qsizetype from = selectionStart();
    const qsizetype to = from + selectedText().size();
    QString copied;
    for (const Piece& piece : m_pieces) {
        const qsizetype start = std::max(from, piece.shownStart);
        const qsizetype end = std::min(to, piece.shownStart + piece.shownLength);
        if (start >= end)
            continue;
        // Part of an elided word stands for the whole word; joiners and line separators were ours.
        if (piece.elided || (start == piece.shownStart && end == piece.shownStart + piece.shownLength)) {
            copied += piece.text;
        } else {
            QString part = m_shown.mid(start, end - start);
            part.remove(QChar(wordJoiner));
            copied += part;
        }
    }
    return copied;
}

QSize TextLabel::minimumSizeHint() const
{
    // The longest word is elided to the width the label gets, so it sets no minimum width.
    QSize hint = WrappingLabel::minimumSizeHint();
    hint.setWidth(std::min(hint.width(), fontMetrics().averageCharWidth() * 8));
    return hint;
}

void TextLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        relayout();
}

void TextLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        relayout();
}

void TextLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        QGuiApplication::clipboard()->setText(copyableSelection());
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void TextLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_text.isEmpty()) {
        QLabel::contextMenuEvent(event);
        return;
    }
    // Qt's own entries, in Qt's own words (and their translation); with nothing selected, Copy
    // takes the whole text, which is what a person right-clicking a host name or a path wants.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"));
    connect(copy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(hasSelectedText() ? copyableSelection() : m_text); });
    QAction* all = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"));
    connect(all, &QAction::triggered, this, [this] { setSelection(0, int(m_shown.size())); });
    menu->popup(event->globalPos());
    event->accept();
}

void TextLabel::paintEvent(QPaintEvent* event)
{
    Q_ASSERT_X(text() == m_shown, "TextLabel", "text set through QLabel rather than TextLabel::setText");
    QLabel::paintEvent(event);
}

} // namespace toolkit
