#pragma once

#include <cstdint>
#include <functional>

#include <QString>

namespace TessalineQuillmere::ModelKit {

// Encryption scheme 0: our container around one GGUF file.
//
//   offset  size  field
//   0       8     magic "TQMODEL\0"
//   8       4     format version, 1 (little-endian, like every integer here)
//   12      4     chunk size C in bytes of plain text, 4 KiB .. 64 MiB
//   16      8     plain length L in bytes (the GGUF's size), at least 1
//   24      16    salt, random per file
//   40      ...   ceil(L / C) chunks: the cipher text of C plain bytes (the last chunk
//                 holds the rest), then its 16-byte GCM tag
//
// Key: HKDF-SHA-256 over the key text's UTF-8 bytes with the salt and the info string
// "TessalineQuillmere model key v1", 32 bytes, for AES-256-GCM. Chunk i is sealed under
// the 12-byte nonce of four zero bytes and i as a big-endian 64-bit integer, with the
// 40 header bytes as additional data. So a wrong key fails the first chunk's tag, a
// changed header or a swapped, changed or missing chunk fails a tag, and the file size
// must be exactly what the header promises: nothing unauthenticated is ever used.
enum class EncryptionScheme : int { ChunkedAesGcm = 0 };

enum class DecryptStatus {
    Ok,
    CannotOpen,      // missing or unreadable file
    NotAContainer,   // no magic, unknown version, impossible sizes, wrong file size
    Rejected,        // a tag did not verify: wrong key, or a damaged file
    Aborted,         // the progress callback answered stop
    WriteFailed,     // the plain output could not be written
};

QString DescribeDecryptStatus(DecryptStatus status);

// Fraction 0..1 of the work done; answer false to stop.
using DecryptProgress = std::function<bool(double fraction)>;

// Decrypts the container at `path` into the open file descriptor `outFd` (written from
// its current position), one chunk in memory at a time, and returns Ok once the bytes
// are written out to the file's disk. On any status but Ok the output holds no
// trustworthy bytes and must be discarded.
DecryptStatus DecryptModelFile(const QString& path, const QString& key, int outFd,
                               const DecryptProgress& progress = {});

// Seals the GGUF at `plainPath` into a container at `outPath`. Throws std::runtime_error
// with a readable message when a file cannot be read or written.
void EncryptModelFile(const QString& plainPath, const QString& outPath, const QString& key,
                      std::uint32_t chunkSize = 1u << 20);

}  // namespace TessalineQuillmere::ModelKit
