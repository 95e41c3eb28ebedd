#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quorvane {

// Decodes UTF-8 that arrives in pieces. The bytes of a character that is not complete yet are held
// back until the next piece, so the text is the same however the bytes were cut. Malformed bytes
// become U+FFFD. (Qt 6.4's own stateful decoder swallows the byte that follows an unfinished
// sequence at the end of a piece, so every piece is decoded on its own.)
class Utf8StreamDecoder
{
public:
    QString decode(QByteArrayView bytes);
    // True once any malformed bytes were seen.
    bool hasError() const { return m_error; }
    // Bytes of an unfinished character held back for the next piece.
    bool hasPendingBytes() const { return !m_pending.isEmpty(); }
    void reset();

private:
    QByteArray m_pending;
    bool m_error = false;
};

} // namespace quorvane
