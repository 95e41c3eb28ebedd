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

// Checks UTF-8 that arrives in pieces without decoding it: the same verdict as the decoder's
// hasError(), for text that is only searched as bytes.
class Utf8StreamValidator
{
public:
    void check(QByteArrayView bytes);
    bool hasError() const { return m_error; }
    bool hasPendingBytes() const { return m_pendingSize > 0; }

private:
    // An unfinished character: at most three bytes wait for the rest.
    char m_pending[4] = {};
    qsizetype m_pendingSize = 0;
    bool m_error = false;
};

} // namespace quorvane
