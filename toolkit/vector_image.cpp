/*
 * Reads a small part of SVG into painter paths and draws them at any size. fromSvg walks the XML
 * once with a stack of paint values, so that attributes pass from parent to child. A shape's
 * outline is built from its attributes or, for a path, by pathFromSvgData, which takes its numbers
 * through NumberReader. The result is a list of shapes in document order and a view box, which
 * render maps onto a target rectangle. Transforms, style attributes and CSS are not read.
 */
#include "toolkit/vector_image.h"

#include <QPainter>
#include <QXmlStreamReader>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <utility>

namespace toolkit {

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Numbers and flags of SVG path data and attribute lists, separated by spaces and at most one comma.
class NumberReader
{
public:
    // The reader keeps only a view, so the text must outlive it. Spaces are skipped here and after
    // each value, which leaves the position on the next token or at the end.
    explicit NumberReader(QStringView text) : m_text(text) { skipSpaces(); }

    bool atEnd() const { return m_at >= m_text.size(); }
    // At the end this gives a null character, which is no digit, letter or sign, so callers can
    // test it without asking atEnd first.
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_at); }
    void advance() { ++m_at; }

    bool atNumber() const
    {
        const QChar c = peek();
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }

    void skipSpaces()
    {
        while (!atEnd() && isSpace(peek()))
            ++m_at;
    }

    // A number: an optional sign, digits with at most one point, an optional exponent. "1.5.5" is
    // two numbers and "1-2" is two, as SVG reads them.
    std::optional<qreal> number()
    {
        // The position moves only once a value is accepted, so a failed read leaves it where it
        // was.
        const qsizetype from = m_at;
        qsizetype at = m_at;
        const auto digitsFrom = [this](qsizetype i) {
            while (i < m_text.size() && m_text.at(i).isDigit())
                ++i;
            return i;
        };
        if (at < m_text.size() && (m_text.at(at) == u'-' || m_text.at(at) == u'+'))
            ++at;
        // If whole equals at, no digit stands before the point: ".5" gives whole 0 and end 2 and
        // passes, while "." gives end 1 and is refused.
        const qsizetype whole = digitsFrom(at);
        qsizetype end = whole;
        if (end < m_text.size() && m_text.at(end) == u'.')
            end = digitsFrom(end + 1);
        // Digits before or after the point, not a point alone.
        if (whole == at && end <= whole + 1)
            return std::nullopt;
        if (end < m_text.size() && (m_text.at(end) == u'e' || m_text.at(end) == u'E')) {
            // An e without digits after it is not an exponent: "2em" gives 2 and leaves "em" for
            // the caller.
            qsizetype exponent = end + 1;
            if (exponent < m_text.size() && (m_text.at(exponent) == u'-' || m_text.at(exponent) == u'+'))
                ++exponent;
            const qsizetype exponentEnd = digitsFrom(exponent);
            if (exponentEnd > exponent)
                end = exponentEnd;
        }
        bool ok = false;
        const qreal value = m_text.sliced(from, end - from).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return std::nullopt;
        m_at = end;
        skipSeparator();
        return value;
    }

    // An arc's flag: one digit, 0 or 1, which needs nothing after it ("a1 1 0 012 2").
    std::optional<bool> flag()
    {
        // number() would read the "012" of that example as 12; taking one character at a time
        // gives the flags 0 and 1 and leaves 2 for the coordinate.
        const QChar c = peek();
        if (c != u'0' && c != u'1')
            return std::nullopt;
        ++m_at;
        skipSeparator();
        return c == u'1';
    }

private:
    void skipSeparator()
    {
        skipSpaces();
        if (peek() == u',') {
            ++m_at;
            skipSpaces();
        }
    }

    QStringView m_text;
    qsizetype m_at = 0;
};

// The angle from u to v, signed.
qreal angleBetween(QPointF u, QPointF v)
{
    // The vectors need not have unit length. The result lies between -π and π and is positive from
    // the x axis towards the y axis, which is clockwise on screen.
    return std::atan2(u.x() * v.y() - u.y() * v.x(), u.x() * v.x() + u.y() * v.y());
}

// An elliptical arc from the path's current point, as cubic Béziers of at most a quarter turn each.
void arcTo(QPainterPath& path, qreal rx, qreal ry, qreal rotationDegrees, bool largeArc, bool sweep, QPointF to)
{
    const QPointF from = path.currentPosition();
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    // SVG draws an arc without a radius as a straight line, and the divisions below need radii
    // other than zero.
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const qreal phi = rotationDegrees * std::numbers::pi / 180;
    const qreal cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const QPointF half = (from - to) / 2;
    // From here the start is seen from the middle of the chord, with the ellipse's axes level: it
    // is (x1, y1), and the end is (-x1, -y1).
    const qreal x1 = cosPhi * half.x() + sinPhi * half.y();
    const qreal y1 = -sinPhi * half.x() + cosPhi * half.y();
    // Radii too small to reach are scaled up until they just do.
    const qreal reach = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // From (0, 0) to (4, 0) with both radii 1, reach is 4 and the radii become 2, which puts the
    // centre in the middle of the chord.
    if (reach > 1) {
        rx *= std::sqrt(reach);
        ry *= std::sqrt(reach);
    }
    const qreal numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const qreal denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Two ellipses of this size can pass through both points, and the flags choose the centre.
    // Rounding can push the numerator just below zero when the radii barely reach, hence the max.
    // From (10, 0) to (0, 10) with radii 10, largeArc 0 and sweep 1, scale is 1 and the centre is
    // (0, 0).
    const qreal scale = std::sqrt(std::max<qreal>(0, numerator / denominator)) * (largeArc == sweep ? -1 : 1);
    const qreal cx1 = scale * rx * y1 / ry, cy1 = -scale * ry * x1 / rx;
    const QPointF middle = (from + to) / 2;
    const QPointF centre(cosPhi * cx1 - sinPhi * cy1 + middle.x(), sinPhi * cx1 + cosPhi * cy1 + middle.y());
    const QPointF u((x1 - cx1) / rx, (y1 - cy1) / ry), v((-x1 - cx1) / rx, (-y1 - cy1) / ry);
    const qreal start = angleBetween(QPointF(1, 0), u);
    qreal sweepAngle = angleBetween(u, v);
    // The angle found is the shorter turn; the sweep flag decides its direction, so a positive
    // quarter turn with sweep off becomes three quarters backwards.
    if (!sweep && sweepAngle > 0)
        sweepAngle -= 2 * std::numbers::pi;
    else if (sweep && sweepAngle < 0)
        sweepAngle += 2 * std::numbers::pi;

    const auto pointAt = [&](qreal a) {
        return QPointF(centre.x() + rx * std::cos(a) * cosPhi - ry * std::sin(a) * sinPhi,
                       centre.y() + rx * std::cos(a) * sinPhi + ry * std::sin(a) * cosPhi);
    };
    const auto tangentAt = [&](qreal a) {
        return QPointF(-rx * std::sin(a) * cosPhi - ry * std::cos(a) * sinPhi,
                       -rx * std::sin(a) * sinPhi + ry * std::cos(a) * cosPhi);
    };
    // The small amount taken off keeps rounding from adding a piece when the turn is a whole
    // number of quarters.
    const int segments = std::max(1, int(std::ceil(std::abs(sweepAngle) / (std::numbers::pi / 2) - 1e-9)));
    const qreal step = sweepAngle / segments;
    // The length of the control handles as a factor of the tangent: about 0.5523 for a quarter
    // turn, so the arc from (10, 0) to (0, 10) gets the controls (10, 5.523) and (5.523, 10). It
    // is negative for a backward turn, which keeps the handles pointing along the path.
    const qreal handle = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
        const qreal a1 = start + i * step, a2 = a1 + step;
        // The last piece ends on the given point itself, so rounding leaves no gap before the next
        // segment.
        const QPointF end = i + 1 == segments ? to : pointAt(a2);
        path.cubicTo(pointAt(a1) + handle * tangentAt(a1), end - handle * tangentAt(a2), end);
    }
}

QPointF reflected(QPointF control, QPointF about)
{
    return 2 * about - control;
}

} // namespace

// Returns what was read up to the first mistake: a segment joins the path only once its numbers
// are complete, and the segments before it are kept.
QPainterPath pathFromSvgData(QStringView data)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    NumberReader in(data);
    QChar command;
    QPointF current, start;
    QPointF lastCubic, lastQuad; // the previous segment's second control point, for S and T
    QChar previous;              // the previous segment's command, in capitals

    while (!in.atEnd()) {
        // A number where a command could stand repeats the last command: "l4-4-4-4" is two lines.
        // Z takes no numbers, so repeating it would never move on; a number after it ends the
        // reading.
        if (in.peek().isLetter()) {
            command = in.peek();
            in.advance();
            in.skipSpaces();
        } else if (command.isNull() || command.toUpper() == u'Z' || !in.atNumber()) {
            break;
        }
        // Path data starts with a move.
        if (previous.isNull() && command.toUpper() != u'M')
            break;
        const bool relative = command.isLower();
        // One origin holds for all points of a segment: from (10, 10), "c1 1 2 2 3 0" has the
        // controls (11, 11) and (12, 12) and ends at (13, 10).
        const QPointF origin = relative ? current : QPointF();
        const auto point = [&]() -> std::optional<QPointF> {
            const std::optional<qreal> x = in.number();
            if (!x)
                return std::nullopt;
            const std::optional<qreal> y = in.number();
            if (!y)
                return std::nullopt;
            return origin + QPointF(*x, *y);
        };
        const QChar kind = command.toUpper();
        // A curve's first control point: read, or for a smooth one the previous curve's last
        // control point reflected, if the previous segment was such a curve.
        const auto firstControl = [&](QChar smooth, QChar full, QPointF last) -> std::optional<QPointF> {
            if (kind != smooth)
                return point();
            // After any other segment the control point is the current point itself, so an S after
            // an L takes nothing from an older curve.
            return previous == full || previous == smooth ? reflected(last, current) : current;
        };
        if (kind == u'M') {
            const std::optional<QPointF> p = point();
            if (!p)
                break;
            path.moveTo(*p);
            current = start = *p;
            // More pairs after a move are lines.
            command = relative ? u'l' : u'L';
        } else if (kind == u'L') {
            const std::optional<QPointF> p = point();
            if (!p)
                break;
            path.lineTo(*p);
            current = *p;
        } else if (kind == u'H' || kind == u'V') {
            const std::optional<qreal> value = in.number();
            if (!value)
                break;
            // The coordinate that is not read stays: from (20, 11), "H7.8" goes to (7.8, 11).
            current =
                kind == u'H' ? QPointF(origin.x() + *value, current.y()) : QPointF(current.x(), origin.y() + *value);
            path.lineTo(current);
        } else if (kind == u'C' || kind == u'S') {
            const std::optional<QPointF> first = firstControl(u'S', u'C', lastCubic);
            const std::optional<QPointF> second = first ? point() : std::nullopt;
            const std::optional<QPointF> end = second ? point() : std::nullopt;
            if (!end)
                break;
            path.cubicTo(*first, *second, *end);
            lastCubic = *second;
            current = *end;
        } else if (kind == u'Q' || kind == u'T') {
            const std::optional<QPointF> control = firstControl(u'T', u'Q', lastQuad);
            const std::optional<QPointF> end = control ? point() : std::nullopt;
            if (!end)
                break;
            path.quadTo(*control, *end);
            // For a T this is the reflected point, so a row of T segments goes on reflecting from
            // one to the next.
            lastQuad = *control;
            current = *end;
        } else if (kind == u'A') {
            // Each read happens only if the one before succeeded, so testing the last is enough.
            // The flags need flag(), as they may touch the number after them.
            const std::optional<qreal> rx = in.number();
            const std::optional<qreal> ry = rx ? in.number() : std::nullopt;
            const std::optional<qreal> rotation = ry ? in.number() : std::nullopt;
            const std::optional<bool> largeArc = rotation ? in.flag() : std::nullopt;
            const std::optional<bool> sweep = largeArc ? in.flag() : std::nullopt;
            const std::optional<QPointF> end = sweep ? point() : std::nullopt;
            if (!end)
                break;
            arcTo(path, *rx, *ry, *rotation, *largeArc, *sweep, *end);
            current = *end;
        } else if (kind == u'Z') {
            // A relative command after Z counts from the start of the subpath.
            path.closeSubpath();
            current = start;
        } else {
            break;
        }
        // Set only after a complete segment; while it is null, nothing but a move is accepted.
        previous = kind;
    }
    return path;
}

namespace {

// The starting values are SVG's defaults for an element that inherits nothing. An invalid colour
// means that nothing is painted.
struct Paint {
    QColor fill = Qt::black;
    QColor stroke; // none
    qreal strokeWidth = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::SvgMiterJoin;
    qreal miterLimit = 4;
    Qt::FillRule fillRule = Qt::WindingFill;
};

// A length in user units: a number, with "px" or nothing after it.
std::optional<qreal> length(QStringView text)
{
    // A missing attribute arrives as empty text and gives no value, as do "50%" and "2em"; callers
    // then use the inherited value or 0.
    text = text.trimmed();
    if (text.endsWith(u"px"))
        text.chop(2);
    NumberReader in(text);
    std::optional<qreal> value = in.number();
    if (!value || !in.atEnd())
        return std::nullopt;
    return value;
}

// A colour for fill or stroke: "none" clears it; a value it cannot read leaves the inherited one.
void readPaint(const QXmlStreamAttributes& attributes, QLatin1StringView name, QColor* paint)
{
    if (!attributes.hasAttribute(name))
        return;
    const QStringView value = attributes.value(name).trimmed();
    if (value == u"none") {
        *paint = QColor();
        return;
    }
    if (const QColor colour = QColor::fromString(value); colour.isValid())
        *paint = colour;
}

// A keyword's meaning; a word it does not know leaves the inherited value.
template <typename T, std::size_t N>
void readKeyword(const QXmlStreamAttributes& attributes, const char* name,
                 const std::pair<const char16_t*, T> (&words)[N], T* value)
{
    const QStringView given = attributes.value(QLatin1StringView(name));
    for (const auto& [word, meaning] : words) {
        if (given == QStringView(word))
            *value = meaning;
    }
}

// Works on a copy of the parent's values, so siblings do not affect one another. Width 0 is
// accepted and turns the stroke off in fromSvg; a negative width is ignored.
Paint inherit(Paint paint, const QXmlStreamAttributes& attributes)
{
    static constexpr std::pair<const char16_t*, Qt::PenCapStyle> caps[] = {
        {u"butt", Qt::FlatCap}, {u"round", Qt::RoundCap}, {u"square", Qt::SquareCap}};
    static constexpr std::pair<const char16_t*, Qt::PenJoinStyle> joins[] = {
        {u"miter", Qt::SvgMiterJoin}, {u"round", Qt::RoundJoin}, {u"bevel", Qt::BevelJoin}};
    static constexpr std::pair<const char16_t*, Qt::FillRule> rules[] = {{u"nonzero", Qt::WindingFill},
                                                                         {u"evenodd", Qt::OddEvenFill}};
    readPaint(attributes, QLatin1StringView("fill"), &paint.fill);
    readPaint(attributes, QLatin1StringView("stroke"), &paint.stroke);
    if (const std::optional<qreal> width = length(attributes.value(QLatin1StringView("stroke-width")));
        width && *width >= 0)
        paint.strokeWidth = *width;
    if (const std::optional<qreal> limit = length(attributes.value(QLatin1StringView("stroke-miterlimit")));
        limit && *limit >= 1)
        paint.miterLimit = *limit;
    readKeyword(attributes, "stroke-linecap", caps, &paint.cap);
    readKeyword(attributes, "stroke-linejoin", joins, &paint.join);
    readKeyword(attributes, "fill-rule", rules, &paint.fillRule);
    return paint;
}

// A missing or unreadable attribute counts as 0, so a circle without cx sits at x 0 and one
// without r is not drawn.
qreal attribute(const QXmlStreamAttributes& attributes, const char* name)
{
    return length(attributes.value(QLatin1StringView(name))).value_or(0);
}

// The outline of a basic shape or a path; empty for anything else.
QPainterPath outline(QStringView element, const QXmlStreamAttributes& a)
{
    QPainterPath path;
    if (element == u"path") {
        path = pathFromSvgData(a.value(QLatin1StringView("d")));
    } else if (element == u"circle") {
        const qreal r = attribute(a, "r");
        if (r > 0)
            path.addEllipse(QPointF(attribute(a, "cx"), attribute(a, "cy")), r, r);
    } else if (element == u"ellipse") {
        const qreal rx = attribute(a, "rx"), ry = attribute(a, "ry");
        if (rx > 0 && ry > 0)
            path.addEllipse(QPointF(attribute(a, "cx"), attribute(a, "cy")), rx, ry);
    } else if (element == u"rect") {
        const QRectF rect(attribute(a, "x"), attribute(a, "y"), attribute(a, "width"), attribute(a, "height"));
        if (rect.isEmpty())
            return path;
        // One radius given stands for both; each is at most half the side.
        qreal rx = a.hasAttribute(QLatin1StringView("rx")) ? attribute(a, "rx") : attribute(a, "ry");
        // With only rx 10 on a 17 by 6.5 rectangle, ry is 10 too, and the limits make them 8.5 and
        // 3.25.
        qreal ry = a.hasAttribute(QLatin1StringView("ry")) ? attribute(a, "ry") : rx;
        rx = std::clamp<qreal>(rx, 0, rect.width() / 2);
        ry = std::clamp<qreal>(ry, 0, rect.height() / 2);
        if (rx > 0 && ry > 0)
            path.addRoundedRect(rect, rx, ry);
        else
            path.addRect(rect);
    }
    return path;
}

} // namespace

VectorImage VectorImage::fromSvg(const QByteArray& svg)
{
    VectorImage image;
    QXmlStreamReader xml(svg);
    // One entry for each open element, so an empty stack means that the next element is the root.
    // A self-closed element reports an end as well, which keeps pushes and pops in step.
    QList<Paint> paints;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (!paints.isEmpty())
                paints.removeLast();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        if (paints.isEmpty()) {
            if (name != u"svg")
                return {};
            NumberReader box(attributes.value(QLatin1StringView("viewBox")));
            const std::optional<qreal> x = box.number(), y = box.number(), w = box.number(), h = box.number();
            const std::optional<qreal> width = length(attributes.value(QLatin1StringView("width")));
            const std::optional<qreal> height = length(attributes.value(QLatin1StringView("height")));
            // The view box counts before width and height. An image with neither has no scale and
            // is refused.
            if (x && y && w && h && *w > 0 && *h > 0)
                image.m_viewBox = QRectF(*x, *y, *w, *h);
            else if (width && height)
                image.m_viewBox = QRectF(0, 0, *width, *height);
            if (image.m_viewBox.isEmpty())
                return {};
            image.m_size =
                width && height && *width > 0 && *height > 0 ? QSizeF(*width, *height) : image.m_viewBox.size();
            paints.append(inherit(Paint(), attributes));
            continue;
        }
        // Pushed before it is known whether the element draws anything, because its end tag pops
        // an entry and a group's children inherit from it.
        const Paint paint = inherit(paints.last(), attributes);
        paints.append(paint);
        if (name == u"g")
            continue;
        QPainterPath path = outline(name, attributes);
        if (path.isEmpty()) {
            // Nothing of what such an element holds is drawn.
            xml.skipCurrentElement();
            // skipCurrentElement has consumed the end tag, so the loop will not pop this entry.
            paints.removeLast();
            continue;
        }
        path.setFillRule(paint.fillRule);
        QPen pen(Qt::NoPen);
        // A QPen of width 0 would still draw a one-pixel line, so a stroke of width 0 must stay
        // without a pen.
        if (paint.stroke.isValid() && paint.strokeWidth > 0) {
            pen = QPen(paint.stroke, paint.strokeWidth, Qt::SolidLine, paint.cap, paint.join);
            pen.setMiterLimit(paint.miterLimit);
        }
        image.m_shapes.append(Shape{std::move(path), paint.fill, pen});
    }
    // Broken XML after the root keeps the shapes read before the mistake.
    if (xml.hasError() && image.m_viewBox.isEmpty())
        return {};
    return image;
}

// Width and height scale separately, so a target of other proportions stretches the image. Nothing
// is clipped to the target.
void VectorImage::render(QPainter* painter, const QRectF& target) const
{
    if (m_viewBox.isEmpty() || target.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The steps act on a point in reverse order: the view box corner moves to zero, then comes the
    // scale, then the move to the target. Strokes scale too: with 24 units on 48 pixels, a width
    // of 1.8 becomes 3.6.
    painter->translate(target.topLeft());
    painter->scale(target.width() / m_viewBox.width(), target.height() / m_viewBox.height());
    painter->translate(-m_viewBox.topLeft());
    for (const Shape& shape : m_shapes) {
        // The fill goes first, so that the inner half of the stroke stays visible.
        if (shape.fill.isValid())
            painter->fillPath(shape.path, shape.fill);
        if (shape.stroke.style() != Qt::NoPen)
            painter->strokePath(shape.path, shape.stroke);
    }
    painter->restore();
}

} // namespace toolkit
