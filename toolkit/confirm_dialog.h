#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace toolkit {

// A modal question drawn inside the window over a dimmed backdrop. The cancel button answers
// false and the confirm button true; Escape, a click on the backdrop, or the window going away
// close it without an answer. While it is open nothing below it takes clicks or focus.
class ConfirmDialog final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConfirmDialog)
public:
    struct Texts {
        QString title;
        QString message;
        QString cancel;
        QString confirm;
    };

    // Covers `context`'s window. A destructive question draws its confirm button in red and
    // starts with the focus on cancel.
    ConfirmDialog(QWidget* context, const Texts& texts, bool destructive);
    ~ConfirmDialog() override;

    // Shows it and moves the focus into it.
    void open();
    bool isFinished() const { return m_finished; }
    std::optional<bool> answer() const { return m_answer; }

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }
    QWidget* panel() const { return m_panel; }

Q_SIGNALS:
    // Once, when the dialog closes for whatever reason; it deletes itself afterwards.
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void coverWindow();
    void finish(std::optional<bool> answer);

    QWidget* m_panel = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
    QPointer<QWidget> m_previousFocus;
    bool m_finished = false;
    std::optional<bool> m_answer;
};

} // namespace toolkit
