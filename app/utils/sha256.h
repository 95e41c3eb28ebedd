#pragma once

// SHA-256 through the platform's own accelerated code (CommonCrypto on the Mac, OpenSSL's libcrypto
// elsewhere, loaded at the first hash): a package is hashed as it downloads, and Qt's portable
// SHA-256 costs about as much CPU as the TLS download itself.

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace quorvane {

class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes);
    // The digest of everything added, 32 bytes; the hash takes no more data after it.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quorvane
