#pragma once

#include "toolkit/wrapping_label.h"

namespace toolkit {

// A word-wrapped plain-text label that breaks lines at spaces only, so that a host name, an
// address, a path or an e-mail address in it never breaks inside; a word wider than the whole
// line is elided in the middle, and the whole text becomes the tool tip. A title ("title" or
// "titleMedium" text style) on two lines is balanced, and on more leaves no word alone on its
// last line. Screen readers and copying always get the text as it was set, never the
// elided or joined form on screen.
//
// Set the text through this class: QLabel::setText and QLabel::clear are not virtual, and a debug
// build stops on a label whose text was set past it.
class TextLabel final : public WrappingLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextLabel)
public:
    explicit TextLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    void clear() { setText(QString()); }
    // The text as it was set.
    QString fullText() const { return m_text; }
    // Whether a word is elided at the current width.
    bool isElided() const { return m_elided; }
    // The selection as it was set: the text's own characters, with an elided word written out.
    QString copyableSelection() const;

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Piece {
        qsizetype shownStart = 0;
        qsizetype shownLength = 0;
        QString text; // as set
        bool elided = false;
    };

    void relayout();

    QString m_text;
    QString m_shown;
    QList<Piece> m_pieces; // the shown text, word by word and space by space
    bool m_elided = false;
    QString m_ownToolTip; // the tool tip and name that this class set, if any
    QString m_ownAccessibleName;
};

} // namespace toolkit
