#pragma once

// The web fingerprint of the scan: one GET / per endpoint over a socket of our own, the HTTP/1.x
// response read as it arrives, and the page judged piece by piece for the maker's marks.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/utils/utf8_stream.h"

#include <chrono>
#include <optional>

namespace quorvane::detail {

struct WebFingerprint {
    bool brandMatch = false;
    bool pbxSkinMatch = false;
    friend bool operator==(const WebFingerprint&, const WebFingerprint&) = default;
};

// Judges a page as its bytes arrive: every piece is decoded and searched when it comes, so that no
// single step of a scan handles a whole page. The body must be valid UTF-8.
class PageJudge
{
public:
    void feed(QByteArrayView bytes);
    // truncated: the body was cut at the size bound, so it may end inside a character.
    WebFingerprint finish(bool truncated) const;

private:
    void judgeText(const QString& text);

    Utf8StreamDecoder m_decoder;
    bool m_invalid = false;
    bool m_brand = false;
    bool m_skin = false;
    QString m_lowerTail; // the end of the text so far, for a brand split across pieces
    QString m_skinCarry; // text from where a skin match could still begin
};

WebFingerprint judgePage(QByteArrayView body, bool truncated);

// Reads one HTTP/1.x response: head, then a body framed by Content-Length, chunks or the end of
// the connection. Body bytes go to the judge as they arrive, up to maxBody of them; nothing of the
// body is buffered here.
class HttpResponseReader
{
public:
    enum class Phase { Head, Body, Done, Failed };

    HttpResponseReader(qint64 maxBody, PageJudge* judge) : m_maxBody(maxBody), m_judge(judge) {}

    Phase phase() const { return m_phase; }
    bool truncated() const { return m_truncated; }

    void feed(QByteArrayView data);

    // The connection has ended.
    void endOfInput();

private:
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd };

    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qsizetype maxChunkLine = 4096;

    void fail() { m_phase = Phase::Failed; }

    // Index just past the blank line that ends the head, or -1.
    qsizetype headEnd() const;

    void readHeads();

    void readHead(const QByteArray& head);

    void readBody(QByteArrayView in);

    QByteArrayView readChunked(QByteArrayView in);

    // Hands body bytes to the judge until the bound; `moreFollows` says whether the framing
    // expects more after these bytes.
    void deliver(QByteArrayView data, bool moreFollows);

    qint64 m_maxBody;
    PageJudge* m_judge;
    Phase m_phase = Phase::Head;
    Framing m_framing = Framing::UntilClose;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_remaining = 0;
    qint64 m_delivered = 0;
    QByteArray m_buffer; // the head, or a chunk-size line, or the end of a chunk
    bool m_truncated = false;
};

// GET / at scheme://host:port, judged as it arrives; nothing when the exchange failed. `limit` is
// each of the three limits below; the page is judged on its first maxBytes.
QCoro::Task<std::optional<WebFingerprint>> fetchPageVerdict(QString host, QString scheme, int port,
                                                            std::chrono::milliseconds limit, qint64 maxBytes);

} // namespace quorvane::detail
