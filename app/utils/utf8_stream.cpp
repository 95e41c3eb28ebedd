#include "app/utils/utf8_stream.h"

namespace quorvane {

namespace {

// Where the unfinished character at the end of `data` starts, or data.size() when none is.
qsizetype completePrefix(QByteArrayView data)
{
    for (qsizetype back = 1; back <= 3 && back <= data.size(); ++back) {
        const uchar c = uchar(data[data.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const int length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return back < length ? data.size() - back : data.size();
    }
    return data.size();
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    const QByteArray joined = m_pending.isEmpty() ? QByteArray() : m_pending + bytes;
    const QByteArrayView data = m_pending.isEmpty() ? bytes : QByteArrayView(joined);
    const qsizetype complete = completePrefix(data);
    const QString text = m_decoder.decode(data.first(complete));
    m_pending = data.sliced(complete).toByteArray();
    return text;
}

void Utf8StreamDecoder::reset()
{
    m_decoder.resetState();
    m_pending.clear();
}

} // namespace quorvane
