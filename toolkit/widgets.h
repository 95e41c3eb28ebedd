#pragma once

#include <QFrame>
#include <QPushButton>
#include <QScrollArea>

#include "toolkit/text_label.h"

class QToolButton;
class QVBoxLayout;

namespace toolkit {

// A centred column of at most `maxWidth` pixels that scrolls vertically when the window is short.
class ScrollColumn final : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScrollColumn)
public:
    explicit ScrollColumn(int maxWidth = 420, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }
    // The parent for what goes into column(). A widget built elsewhere is moved in when it is
    // added, and moving a widget restyles it and everything in it.
    QWidget* content() const;

private:
    QVBoxLayout* m_column = nullptr;
};

enum class ButtonKind { Filled, Outlined, Tonal, Text };

// Every control takes the focus from Tab, whatever the platform's keyboard-access setting, and
// Enter acts on the focused one as Space does.
QPushButton* makeButton(ButtonKind kind, const QString& text = {}, QWidget* parent = nullptr);
// An icon-only button (app bar, row actions). Its accessible name is its tool tip; set both.
QToolButton* makeIconButton(const QIcon& icon, QWidget* parent = nullptr);

// A raised surface with rounded corners. A clickable card takes focus and reacts to Enter/Space.
class Card final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Card)
public:
    explicit Card(QWidget* parent = nullptr, bool clickable = false);

    bool isClickable() const { return m_clickable; }
    // What a click, Enter or Space does; also the press action of screen readers.
    void click();

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_clickable = false;
    bool m_pressed = false;
};

// A label in one of the theme's text styles ("title", "titleMedium", "secondary", "small"). Its text
// can be selected with the mouse, but it is no stop for Tab or for screen readers' focus. It breaks
// lines at spaces only (see TextLabel).
TextLabel* makeLabel(const QString& textStyle, QWidget* parent = nullptr, Qt::Alignment align = Qt::AlignCenter);

// The red message under a text field, hidden while empty.
TextLabel* makeFieldError(QWidget* parent, const QString& objectName);
// Shows the message under the field (none: hides it), draws the field as invalid while there is
// one, and gives it to screen readers as the field's description.
void setFieldError(QWidget* field, TextLabel* error, const QString& message);

} // namespace toolkit

namespace toolkit {

// A small indeterminate circular progress indicator: a progress bar to screen readers, named by
// the screen after what it waits for.
class ProgressIndicator final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressIndicator)
public:
    explicit ProgressIndicator(int diameter = 18, QWidget* parent = nullptr, QColor color = {});
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    QColor m_color;
    int m_angle = 0;
    class QTimer* m_timer = nullptr;
};

} // namespace toolkit
