#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

class QPainter;

namespace toolkit {

// The app's own line art (its icons and the logo), written as SVG and drawn with QPainter. It reads
// the part of SVG that such art uses: path, circle, ellipse and rect, in groups, each filled and
// stroked in one colour, with the stroke's width, caps and joins. Transforms, gradients, text and
// style sheets are not read; an element that uses them is drawn without them.
class VectorImage
{
public:
    VectorImage() = default;
    // A document it cannot read at all gives a null image; path data is drawn up to its first
    // error, as SVG renderers do.
    static VectorImage fromSvg(const QByteArray& svg);

    bool isNull() const { return m_shapes.isEmpty() && m_viewBox.isEmpty(); }
    // The width and height the document gives, else its view box's.
    QSizeF size() const { return m_size; }
    // Stretches the view box over `target`.
    void render(QPainter* painter, const QRectF& target) const;

private:
    struct Shape {
        QPainterPath path;
        QColor fill; // invalid: not filled
        QPen stroke; // Qt::NoPen: not stroked
    };

    QRectF m_viewBox;
    QSizeF m_size;
    QList<Shape> m_shapes;
};

// SVG path data ("M3 12h18a2 2 0 0 1-2 2z") as a path, up to its first error.
QPainterPath pathFromSvgData(QStringView data);

} // namespace toolkit
