#pragma once

#include <QLabel>

#include <array>

namespace toolkit {

// A word-wrapped label that remembers its size hints and its height for the last few widths.
// Layouts ask a label for these many times while a screen opens (for every enclosing box, minimum
// and preferred, after each change), and a selectable QLabel lays its whole text out anew, several
// times over, for each answer.
class WrappingLabel : public QLabel
{
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    // What the answers depend on; a change forgets them.
    struct Key {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        bool wordWrap = false;
        bool operator==(const Key&) const = default;
    };
    // False when nothing may be remembered (a pixmap or a movie).
    bool refresh() const;

    mutable Key m_key;
    mutable QSize m_sizeHint;
    mutable QSize m_minimumSizeHint;
    mutable std::array<std::pair<int, int>, 4> m_heights{}; // width, height; width -1 is empty
    mutable size_t m_next = 0;
};

} // namespace toolkit
