#include "app/utils/sha256.h"

#include <QtGlobal>

#include <algorithm>

#ifdef Q_OS_MACOS
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

namespace quorvane {

#ifdef Q_OS_MACOS

struct Sha256::State {
    CC_SHA256_CTX context;
    QByteArray digest;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    CC_SHA256_Init(&m_state->context);
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    // CommonCrypto takes 32-bit lengths.
    while (!bytes.isEmpty()) {
        const auto piece = bytes.first(std::min<qsizetype>(bytes.size(), qsizetype(1) << 30));
        CC_SHA256_Update(&m_state->context, piece.data(), CC_LONG(piece.size()));
        bytes = bytes.sliced(piece.size());
    }
}

QByteArray Sha256::result()
{
    if (m_state->digest.isEmpty()) {
        m_state->digest.resize(CC_SHA256_DIGEST_LENGTH);
        CC_SHA256_Final(reinterpret_cast<unsigned char*>(m_state->digest.data()), &m_state->context);
    }
    return m_state->digest;
}

#else

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
    QByteArray digest;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    if (!m_state->context || EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr) != 1)
        qFatal("SHA-256 is not available from libcrypto");
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        EVP_DigestUpdate(m_state->context.get(), bytes.data(), size_t(bytes.size()));
}

QByteArray Sha256::result()
{
    if (m_state->digest.isEmpty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_state->context.get(), digest, &length);
        m_state->digest = QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
    }
    return m_state->digest;
}

#endif

} // namespace quorvane
