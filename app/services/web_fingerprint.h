#pragma once

// The web fingerprint of the scan: one GET / per endpoint over the app's HTTP client, the page
// judged piece by piece for the maker's marks as it arrives.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/services/http_client.h"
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
class PageJudge final : public HttpBodySink
{
public:
    void feed(QByteArrayView bytes);
    std::optional<QString> write(QByteArrayView bytes) override
    {
        feed(bytes);
        return std::nullopt;
    }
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

// GET / at scheme://host:port, judged as it arrives; nothing when the exchange failed. `limit` is
// each of the three limits below; the page is judged on its first maxBytes.
QCoro::Task<std::optional<WebFingerprint>> fetchPageVerdict(QString host, QString scheme, int port,
                                                            std::chrono::milliseconds limit, qint64 maxBytes);

} // namespace quorvane::detail
