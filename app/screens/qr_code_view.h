#pragma once

#include <QByteArray>
#include <QWidget>

#include <vector>

namespace quorvane {

// A QR code of some bytes (byte mode, level L, smallest version), black on white in a fixed
// 240 × 240 box with a quiet margin. Modules are drawn on whole device pixels so a camera reads them.
// Its accessible name is its user's to give: what the code is for.
class QrCodeView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QrCodeView)
public:
    static constexpr int boxSize = 240;
    static constexpr int quietMargin = 10;

    explicit QrCodeView(QWidget* parent = nullptr);

    // Encodes the bytes; false (and an empty box) when they do not fit in any QR version.
    bool setData(const QByteArray& data);
    // Modules per side; 0 when there is no code.
    int moduleCount() const { return m_width; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The card it sits on draws the focus.
    void markFocus(bool focused);

    int m_width = 0;
    std::vector<bool> m_dark; // row by row
};

} // namespace quorvane
