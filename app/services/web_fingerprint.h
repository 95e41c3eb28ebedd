#pragma once

// The web fingerprint of the scan: one GET / per endpoint over the app's HTTP client, on a thread
// of its own, the page judged piece by piece for the maker's marks as it arrives.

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

// Where a lower-case ASCII text occurs in bytes that arrive in pieces, ASCII letters in any case.
// The last bytes of the text so far, one fewer than the needle has, are carried for a match that
// runs across pieces; nothing else is copied.
class FoldedNeedle
{
public:
    static constexpr qsizetype maxSize = 16;
    explicit FoldedNeedle(QByteArrayView needle);
    // The end (one past the last byte) of every match that ends in `piece`, from the first on,
    // given to `found` in order until it returns false.
    template <typename Found> void search(QByteArrayView piece, Found found);

private:
    void carry(QByteArrayView piece);

    QByteArrayView m_needle;
    char m_tail[maxSize] = {};
    qsizetype m_tailSize = 0;
};

// Judges a page as its bytes arrive: every piece is checked and searched as bytes when it comes, so
// that no single step of a scan handles a whole page. The body must be valid UTF-8.
class PageJudge final : public HttpBodySink
{
public:
    PageJudge();
    void feed(QByteArrayView bytes);
    std::optional<QString> write(QByteArrayView bytes) override
    {
        feed(bytes);
        return std::nullopt;
    }
    // truncated: the body was cut at the size bound, so it may end inside a character.
    WebFingerprint finish(bool truncated) const;

private:
    // After "product": where the rest of "\s*=\s*'yeastar" has got to; it may run across pieces.
    struct ProductTail {
        enum class Stage { none, beforeEquals, afterEquals, name } stage = Stage::none;
        qsizetype nameMatched = 0; // of "'yeastar"
        char32_t space = 0;        // a multi-byte character being read, as far as it has come
        int spaceBytesLeft = 0;
    };
    // Goes on with the product tail from `from`; true once it has matched.
    bool followProduct(QByteArrayView piece, qsizetype from);

    Utf8StreamValidator m_validator;
    bool m_brand = false;
    bool m_skin = false;
    FoldedNeedle m_brandNeedle;
    FoldedNeedle m_iconNeedle;
    FoldedNeedle m_logoNeedle;
    FoldedNeedle m_productNeedle;
    ProductTail m_product;
};

WebFingerprint judgePage(QByteArrayView body, bool truncated);

// GET / at scheme://host:port, judged as it arrives; nothing when the exchange failed. `limit` is
// each of the three limits below; the page is judged on its first maxBytes. The exchange runs on
// the fingerprint's own thread, and the verdict comes back on the caller's.
QCoro::Task<std::optional<WebFingerprint>> fetchPageVerdict(QString host, QString scheme, int port,
                                                            std::chrono::milliseconds limit, qint64 maxBytes);

} // namespace quorvane::detail
