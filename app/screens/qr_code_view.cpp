#include "app/screens/qr_code_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>
#include <QtMath>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace quorvane {

namespace {

// Screen readers get an image, not an empty client area.
QAccessibleInterface* accessibleQrCode(const QString& className, QObject* object)
{
    if (className == QLatin1String(QrCodeView::staticMetaObject.className()))
        if (auto* view = qobject_cast<QrCodeView*>(object))
            return new QAccessibleWidget(view, QAccessible::Graphic);
    return nullptr;
}

} // namespace

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleQrCode);
        return true;
    }();
    Q_UNUSED(factoryInstalled)
    setFixedSize(boxSize, boxSize);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Reached by Tab, so that a screen reader reads its name; the card around it shows the focus,
    // since a ring on the code itself would eat into its quiet margin.
    setFocusPolicy(Qt::StrongFocus);
}

void QrCodeView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    markFocus(true);
}

void QrCodeView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    markFocus(false);
}

void QrCodeView::markFocus(bool focused)
{
    if (QWidget* card = parentWidget()) {
        card->setProperty("focused", focused);
        card->style()->unpolish(card);
        card->style()->polish(card);
    }
}

bool QrCodeView::setData(const QByteArray& data)
{
    const auto bytes = reinterpret_cast<const unsigned char*>(data.constData());
    // Version 0: the smallest that holds the data.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), bytes, 0, QR_ECLEVEL_L), &QRcode_free);
    m_width = code ? code->width : 0;
    m_dark.assign(size_t(m_width) * size_t(m_width), false);
    for (size_t i = 0; i < m_dark.size(); ++i)
        m_dark[i] = code->data[i] & 1;
    update();
    return code != nullptr;
}

QSize QrCodeView::sizeHint() const
{
    return {boxSize, boxSize};
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_width == 0)
        return;

    // Work in the target's own pixels: the box may start on a fractional pixel, and its ratio is
    // the target's (a window, or an image it is rendered into), not necessarily the widget's.
    const QTransform toDevice = painter.deviceTransform();
    const QRectF box = toDevice.mapRect(QRectF(rect()));
    const qreal margin = quietMargin * box.width() / width();
    const int left = qCeil(box.left() + margin);
    const int top = qCeil(box.top() + margin);
    const int right = qFloor(box.right() - margin);
    const int bottom = qFloor(box.bottom() - margin);
    const int room = std::min(right - left, bottom - top);
    const int module = std::max(1, room / m_width);
    const int extent = module * m_width;
    const int x0 = left + (right - left - extent) / 2;
    const int y0 = top + (bottom - top - extent) / 2;

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setWorldTransform(toDevice.inverted() * painter.worldTransform());
    for (int row = 0; row < m_width; ++row) {
        const auto line = m_dark.begin() + qsizetype(row) * m_width;
        for (int col = 0; col < m_width;) {
            if (!line[col]) {
                ++col;
                continue;
            }
            int end = col + 1;
            while (end < m_width && line[end])
                ++end;
            painter.fillRect(QRectF(x0 + col * module, y0 + row * module, (end - col) * module, module), Qt::black);
            col = end;
        }
    }
}

} // namespace quorvane
