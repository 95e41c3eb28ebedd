#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace quorvane {

// Decodes UTF-8 that arrives in pieces. The bytes of a character that is not complete yet are held
// back until the next piece, so the text is the same however the bytes were cut. Malformed bytes
// become U+FFFD. (Qt 6.4's own stateful decoder swallows the byte that follows an unfinished
// sequence at the end of a piece, so it is never left in that state.)
class Utf8StreamDecoder
{
public:
    QString decode(QByteArrayView bytes);
    // True once any malformed bytes were seen.
    bool hasError() const { return m_decoder.hasError(); }
    // Bytes of an unfinished character held back for the next piece.
    bool hasPendingBytes() const { return !m_pending.isEmpty(); }
    void reset();

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom};
    QByteArray m_pending;
};

} // namespace quorvane
