#pragma once

// What the fuzz targets share: parameters read off the front of the input, the rest cut into
// pieces, and a check that fails the run loudly.

#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// libFuzzer keeps the input that aborted as a crash.
[[noreturn]] inline void failed(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? void() : fuzz::failed(#condition, __FILE__, __LINE__))

// Reads the input from the front: single bytes for parameters, then a cutting pattern, then
// whatever is left is the payload. Reading past the end gives zeros, so every input is usable.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_rest(reinterpret_cast<const char*>(data), qsizetype(size)) {}

    uint8_t byte()
    {
        if (m_rest.isEmpty())
            return 0;
        const auto b = uint8_t(m_rest.front());
        m_rest = m_rest.sliced(1);
        return b;
    }

    // One count byte (1 to 8), then that many piece lengths.
    QByteArrayView pattern()
    {
        // The byte first: the order in which a call's arguments are worked out is the compiler's.
        const qsizetype wanted = byte() % 8 + 1;
        const qsizetype count = std::min<qsizetype>(wanted, m_rest.size());
        const QByteArrayView taken = m_rest.first(count);
        m_rest = m_rest.sliced(count);
        return taken;
    }

    // One length byte, then that many bytes (fewer at the end of the input).
    QByteArrayView field()
    {
        const qsizetype wanted = byte();
        const qsizetype length = std::min<qsizetype>(wanted, m_rest.size());
        const QByteArrayView taken = m_rest.first(length);
        m_rest = m_rest.sliced(length);
        return taken;
    }

    QByteArrayView rest() const { return m_rest; }

private:
    QByteArrayView m_rest;
};

// Cuts the bytes into pieces whose lengths run through the pattern again and again (each byte
// modulo 64; zero gives an empty piece). Every byte lands in exactly one piece, in order.
inline QList<QByteArrayView> cut(QByteArrayView bytes, QByteArrayView pattern)
{
    QList<QByteArrayView> pieces;
    qsizetype at = 0;
    qsizetype emptyInARow = 0;
    for (qsizetype i = 0; at < bytes.size(); ++i) {
        qsizetype length = pattern.isEmpty() ? bytes.size() : uint8_t(pattern[i % pattern.size()]) % 64;
        // A pattern of zeros alone would never get anywhere.
        if (length == 0 && ++emptyInARow > pattern.size())
            length = 1;
        if (length > 0)
            emptyInARow = 0;
        length = std::min(length, bytes.size() - at);
        pieces.append(bytes.sliced(at, length));
        at += length;
    }
    return pieces;
}

inline QList<QByteArrayView> singleBytes(QByteArrayView bytes)
{
    QList<QByteArrayView> pieces;
    pieces.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        pieces.append(bytes.sliced(i, 1));
    return pieces;
}

} // namespace fuzz
