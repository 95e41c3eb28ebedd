#include "app/utils/utf8_stream.h"

#include <QStringDecoder>

#include <algorithm>

namespace quorvane {

namespace {

// Where the unfinished character at the end of `data` starts, or data.size() when none is.
qsizetype completePrefix(QByteArrayView data)
{
    for (qsizetype back = 1; back <= 3 && back <= data.size(); ++back) {
        const uchar c = uchar(data[data.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        // Only bytes that can begin a well-formed sequence wait for more; C0, C1 and F5 to FF
        // never can, and are malformed on their own.
        const int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
        return back < length ? data.size() - back : data.size();
    }
    return data.size();
}

qsizetype sequenceLength(uchar lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    const QByteArray joined = m_pending.isEmpty() ? QByteArray() : m_pending + bytes;
    const QByteArrayView data = m_pending.isEmpty() ? bytes : QByteArrayView(joined);
    const qsizetype complete = completePrefix(data);
    // Each piece alone: whatever it ends with is final, so no state is left over.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(data.first(complete));
    m_error = m_error || decoder.hasError();
    m_pending = data.sliced(complete).toByteArray();
    return text;
}

void Utf8StreamValidator::check(QByteArrayView bytes)
{
    if (m_error)
        return;
    if (m_pendingSize > 0) {
        // Only the held-back character is joined to the new piece's first bytes, never the piece.
        const qsizetype length = sequenceLength(uchar(m_pending[0]));
        qsizetype take = 0;
        while (m_pendingSize + take < length && take < bytes.size() && (uchar(bytes[take]) & 0xC0) == 0x80)
            ++take;
        std::copy_n(bytes.data(), take, m_pending + m_pendingSize);
        m_pendingSize += take;
        bytes = bytes.sliced(take);
        if (m_pendingSize < length) {
            // Still short: the piece ended, or a byte that cannot continue it came.
            m_error = !bytes.isEmpty();
            return;
        }
        m_pendingSize = 0;
        if (!QByteArrayView(m_pending, length).isValidUtf8()) {
            m_error = true;
            return;
        }
    }
    const qsizetype complete = completePrefix(bytes);
    if (!bytes.first(complete).isValidUtf8()) {
        m_error = true;
        return;
    }
    m_pendingSize = bytes.size() - complete;
    std::copy_n(bytes.data() + complete, m_pendingSize, m_pending);
}

void Utf8StreamDecoder::reset()
{
    m_error = false;
    m_pending.clear();
}

} // namespace quorvane
