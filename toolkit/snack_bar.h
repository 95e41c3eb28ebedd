#pragma once

#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

namespace toolkit {

// A short message at the bottom of the window that goes away by itself.
class SnackBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SnackBar)
public:
    explicit SnackBar(QWidget* parent);

    void showMessage(const QString& text, std::chrono::milliseconds duration);
    QString text() const;
    void reposition();

private:
    QLabel* m_label = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace toolkit
