/*
 * Computes SHA-256 piece by piece, with one of two State types chosen at compile time:
 * CommonCrypto on macOS, libcrypto functions looked up at run time elsewhere. The constructor
 * starts the context, addData feeds it in call order, and the first result closes it and keeps the
 * digest in State. Without a usable libcrypto the program ends through qFatal, so callers get no
 * error to handle.
 */
#include "app/utils/sha256.h"

#include <QtGlobal>

#include <algorithm>

#ifdef Q_OS_MACOS
#include <CommonCrypto/CommonDigest.h>
#else
#include <dlfcn.h>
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
        // A piece is at most 2^30 bytes, so its size fits CC_LONG: 2.5 GiB goes in as 1, 1 and 0.5
        // GiB, with the same digest as one update.
        const auto piece = bytes.first(std::min<qsizetype>(bytes.size(), qsizetype(1) << 30));
        CC_SHA256_Update(&m_state->context, piece.data(), CC_LONG(piece.size()));
        bytes = bytes.sliced(piece.size());
    }
}

QByteArray Sha256::result()
{
    // Empty means not closed yet; later calls return the kept 32 bytes, since a context must not
    // be finalised twice.
    if (m_state->digest.isEmpty()) {
        m_state->digest.resize(CC_SHA256_DIGEST_LENGTH);
        CC_SHA256_Final(reinterpret_cast<unsigned char*>(m_state->digest.data()), &m_state->context);
    }
    return m_state->digest;
}

#else

namespace {

// libcrypto is loaded when the first hash is made, not with the program: linked directly it cost
// every start about 1.4 MiB of resident memory for a hash that only the VPN download needs. By
// then the TLS download has loaded it already, so this only finds it.
struct Crypto {
    EVP_MD_CTX* (*contextNew)() = nullptr;
    void (*contextFree)(EVP_MD_CTX*) = nullptr;
    const EVP_MD* (*sha256)() = nullptr;
    int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) = nullptr;
    int (*update)(EVP_MD_CTX*, const void*, size_t) = nullptr;
    int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*) = nullptr;
};

template <typename Function>
bool resolve(void* library, const char* name, Function*& function)
{
    // The cast takes its type from the field passed in, so the compiler cannot notice a field
    // whose signature differs from the library's function.
    function = reinterpret_cast<Function*>(::dlsym(library, name));
    return function != nullptr;
}

const Crypto& crypto()
{
    // A function-local static is set up once, even when threads race here. The library is never
    // closed, so the pointers stay valid until exit.
    static const Crypto loaded = [] {
        Crypto c;
        void* library = ::dlopen(QUORVANE_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            qFatal("SHA-256 is not available: cannot load %s: %s", QUORVANE_LIBCRYPTO_SONAME, ::dlerror());
        if (!resolve(library, "EVP_MD_CTX_new", c.contextNew) || !resolve(library, "EVP_MD_CTX_free", c.contextFree) ||
            !resolve(library, "EVP_sha256", c.sha256) || !resolve(library, "EVP_DigestInit_ex", c.init) ||
            !resolve(library, "EVP_DigestUpdate", c.update) || !resolve(library, "EVP_DigestFinal_ex", c.final))
            qFatal("SHA-256 is not available from %s", QUORVANE_LIBCRYPTO_SONAME);
        return c;
    }();
    return loaded;
}

} // namespace

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { crypto().contextFree(context); }
    };
    // May be null when allocation fails; the constructor checks that before init, and unique_ptr
    // skips Free for null.
    std::unique_ptr<EVP_MD_CTX, Free> context{crypto().contextNew()};
    QByteArray digest;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    if (!m_state->context || crypto().init(m_state->context.get(), crypto().sha256(), nullptr) != 1)
        qFatal("SHA-256 is not available from libcrypto");
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        crypto().update(m_state->context.get(), bytes.data(), size_t(bytes.size()));
}

QByteArray Sha256::result()
{
    if (m_state->digest.isEmpty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // The buffer fits libcrypto's largest digest; length comes back as 32 for SHA-256, and
        // only those bytes are copied.
        crypto().final(m_state->context.get(), digest, &length);
        m_state->digest = QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
    }
    return m_state->digest;
}

#endif

} // namespace quorvane
