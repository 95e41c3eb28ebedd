/*
 * Answers size queries from stored results: a query first has refresh() drop them if the label's
 * state has changed, then returns a stored answer or asks QLabel and keeps it.
 */
#include "toolkit/wrapping_label.h"

namespace toolkit {

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent)
{
    m_heights.fill({-1, 0});
}

bool WrappingLabel::refresh() const
{
    // The key holds neither, so a change of picture would go unnoticed.
    if (!pixmap().isNull() || movie())
        return false;
    // The style sheet's font arrives with polishing, which QLabel's own hints would do first.
    ensurePolished();
    Key key{text(), font(), contentsMargins(), margin(), indent(), int(alignment()), wordWrap()};
    if (!(key == m_key)) {
        m_key = std::move(key);
        m_sizeHint = m_minimumSizeHint = QSize();
        m_heights.fill({-1, 0});
    }
    return true;
}

int WrappingLabel::heightForWidth(int width) const
{
    // A negative width could match an empty slot's -1 and return its 0.
    if (width < 0 || !refresh())
        return QLabel::heightForWidth(width);
    for (const auto& [w, h] : m_heights)
        if (w == width)
            return h;
    const int height = QLabel::heightForWidth(width);
    m_heights[m_next] = {width, height};
    // After slot 3 comes 0, so a fifth width replaces the oldest.
    m_next = (m_next + 1) % m_heights.size();
    return height;
}

QSize WrappingLabel::sizeHint() const
{
    if (!refresh())
        return QLabel::sizeHint();
    // An invalid size means not asked since the last reset.
    if (!m_sizeHint.isValid())
        m_sizeHint = QLabel::sizeHint();
    return m_sizeHint;
}

QSize WrappingLabel::minimumSizeHint() const
{
    if (!refresh())
        return QLabel::minimumSizeHint();
    if (!m_minimumSizeHint.isValid())
        m_minimumSizeHint = QLabel::minimumSizeHint();
    return m_minimumSizeHint;
}

} // namespace toolkit
