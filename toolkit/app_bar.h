#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace toolkit {

// The bar above every screen: back control (when there is a screen below), a title given as
// text or as a widget, and action buttons at the right end.
class AppBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppBar)
public:
    explicit AppBar(QWidget* parent = nullptr);

    void setTitle(const QString& text);
    void setTitleWidget(QWidget* widget);
    QToolButton* addAction(const QIcon& icon, const QString& toolTip);
    void setBackVisible(bool visible);
    QToolButton* backButton() const { return m_back; }
    // Re-reads the back control's texts after a language change.
    void retranslate();

Q_SIGNALS:
    void backRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    QHBoxLayout* m_layout = nullptr;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_titleWidget = nullptr;
    int m_actionsAt = 0;
};

} // namespace toolkit
