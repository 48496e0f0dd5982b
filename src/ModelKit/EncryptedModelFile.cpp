/*
 * Turns a plain model file into a sealed container and back, one chunk at a time, so memory use
 * depends on the chunk size and not on the model's size. Both directions build the same 40 header
 * bytes, derive the key from the salt inside them, and pass each chunk through CryptChunk with its
 * index, so any change to one direction must be mirrored in the other. Decryption checks the sizes
 * before it derives the key, and writes a chunk out only after its tag has verified. Bad
 * containers come back as a status, while encryption and key derivation report failure by
 * throwing.
 */
#include "ModelKit/EncryptedModelFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace TessalineQuillmere::ModelKit {
namespace {

constexpr char kMagic[8] = {'T', 'Q', 'M', 'O', 'D', 'E', 'L', '\0'};
constexpr std::uint32_t kVersion = 1;
// The sum of the fields: 8 magic + 4 version + 4 chunk size + 8 plain length + 16 salt. The
// literal offsets 8, 12, 16 and 24 used below depend on this layout.
constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kTagSize = 16;
constexpr std::uint32_t kMinChunk = 4u << 10;
constexpr std::uint32_t kMaxChunk = 64u << 20;
// Part of the key derivation: changing one character gives other keys, and existing containers no
// longer open.
constexpr char kInfo[] = "TessalineQuillmere model key v1";

using Key = std::array<unsigned char, 32>;
using Header = std::array<unsigned char, kHeaderSize>;

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

void PutLe(unsigned char* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Starts at the highest byte and shifts it up, so the result does not depend on the machine's byte
// order: 00 00 10 00 gives 0x100000, a chunk size of 1 MiB.
std::uint64_t GetLe(const unsigned char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

Key DeriveKey(const QString& keyText, const unsigned char* salt) {
    const QByteArray secret = keyText.toUtf8();
    std::unique_ptr<EVP_PKEY_CTX, PkeyDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    Key key{};
    std::size_t length = key.size();
    // The && chain stops at the first failing call, so a null context never reaches OpenSSL. The
    // info length leaves out the string's closing zero, and the last test makes sure that all 32
    // bytes were filled.
    const bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
                    EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, int(kSaltSize)) > 0 &&
                    // HKDF accepts an empty secret; OpenSSL wants a non-null pointer for it.
                    EVP_PKEY_CTX_set1_hkdf_key(ctx.get(),
                                               reinterpret_cast<const unsigned char*>(secret.constData()),
                                               int(secret.size())) > 0 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kInfo),
                                                int(sizeof(kInfo) - 1)) > 0 &&
                    EVP_PKEY_derive(ctx.get(), key.data(), &length) > 0 && length == key.size();
    if (!ok)
        throw std::runtime_error("Key derivation failed.");
    return key;
}

// Index 258 puts 1 in byte 10 and 2 in byte 11, and the rest stay zero. GCM must not see a nonce
// twice under one key: indexes do not repeat within a file, and the random salt gives each file
// its own key, so every file can count from 0.
std::array<unsigned char, 12> ChunkNonce(std::uint64_t index) {
    std::array<unsigned char, 12> nonce{};
    for (int i = 0; i < 8; ++i)
        nonce[11 - i] = static_cast<unsigned char>(index >> (8 * i));
    return nonce;
}

// Seals or opens one chunk in place; opening returns false when the tag does not verify.
bool CryptChunk(bool encrypt, const Key& key, std::uint64_t index, const Header& header, unsigned char* data,
                int length, unsigned char* tag) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
    const auto nonce = ChunkNonce(index);
    int produced = 0;
    int finalLength = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt) != 1)
        return false;
    // A null output buffer feeds the header in as authenticated data only. It has to come before
    // the chunk's own bytes.
    if (EVP_CipherUpdate(ctx.get(), nullptr, &produced, header.data(), int(header.size())) != 1)
        return false;
    if (EVP_CipherUpdate(ctx.get(), data, &produced, data, length) != 1)
        return false;
    // The expected tag must be set before the final call, which does the comparison. Until then
    // the buffer already holds decrypted but unverified bytes, so callers must not use it when the
    // result is false.
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), data + produced, &finalLength) != 1)
        return false;
    return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) == 1;
}

// One write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated, and a result of zero counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= std::size_t(written);
    }
    return true;
}

// Writes the decrypted model to disk while it is made, rather than leaving it all in
// the page cache for the kernel to flush later in one burst: that burst lands in the
// first rewrites after the load (and in the thread measurement), and with a few
// gigabytes dirty it can stall every program's writes. Hints only: a file system
// without them, or an error here, changes the timing and nothing else.
class WriteBehind {
public:
    // Ranges are counted from the descriptor's current position. On a descriptor that cannot seek,
    // lseek gives -1 and the other methods do nothing.
    explicit WriteBehind(int fd) : fd_(fd), start_(::lseek(fd, 0, SEEK_CUR)) {}
    void Wrote(std::size_t length) {
        if (start_ < 0)
            return;
        ::sync_file_range(fd_, start_ + written_, off_t(length), SYNC_FILE_RANGE_WRITE);
        written_ += off_t(length);
        // Waiting for what was started a window ago keeps the dirty pages bounded
        // without stalling on the chunk just written.
        if (written_ - waited_ > kWindow) {
            // With 1 MiB chunks the first wait comes after chunk 33: 33 MiB are written, so it
            // waits for the first 1 MiB and leaves 32 MiB in flight.
            const off_t until = written_ - kWindow;
            ::sync_file_range(fd_, start_ + waited_, until - waited_, kWait);
            waited_ = until;
        }
    }
    void Finish() {
        // The second test also keeps a zero length away from sync_file_range, which would take it
        // to mean everything up to the end of the file.
        if (start_ >= 0 && written_ > waited_)
            ::sync_file_range(fd_, start_ + waited_, written_ - waited_, kWait);
    }

private:
    static constexpr off_t kWindow = 32 << 20;
    static constexpr unsigned kWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    int fd_;
    off_t start_;
    off_t written_ = 0;
    off_t waited_ = 0;
};

}  // namespace

QString DescribeDecryptStatus(DecryptStatus status) {
    switch (status) {
    case DecryptStatus::Ok: return QStringLiteral("decrypted");
    case DecryptStatus::CannotOpen: return QStringLiteral("the file cannot be opened");
    case DecryptStatus::NotAContainer: return QStringLiteral("the file is not a model container or is truncated");
    case DecryptStatus::Rejected: return QStringLiteral("the file failed authentication (wrong key or damaged file)");
    case DecryptStatus::Aborted: return QStringLiteral("the load was stopped");
    case DecryptStatus::WriteFailed: return QStringLiteral("the decrypted model could not be written");
    }
    return {};
}

DecryptStatus DecryptModelFile(const QString& path, const QString& key, int outFd, const DecryptProgress& progress) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return DecryptStatus::CannotOpen;

    Header header{};
    if (file.read(reinterpret_cast<char*>(header.data()), qint64(header.size())) != qint64(header.size()) ||
        std::memcmp(header.data(), kMagic, sizeof(kMagic)) != 0 || GetLe(header.data() + 8, 4) != kVersion)
        return DecryptStatus::NotAContainer;
    const std::uint64_t chunkSize = GetLe(header.data() + 12, 4);
    const std::uint64_t plainLength = GetLe(header.data() + 16, 8);
    // These bounds also protect the arithmetic below: with at most 2^50 plain bytes and chunks of
    // at least 4 KiB, neither the rounding up nor the expected file size can overflow 64 bits, and
    // a chunk length fits an int.
    if (chunkSize < kMinChunk || chunkSize > kMaxChunk || plainLength == 0 || plainLength > (1ull << 50))
        return DecryptStatus::NotAContainer;
    // For 2,500,000 plain bytes in chunks of 1,048,576 this gives 3 chunks, and the file must be
    // 40 + 2,500,000 + 48 = 2,500,088 bytes long.
    const std::uint64_t chunks = (plainLength + chunkSize - 1) / chunkSize;
    if (std::uint64_t(file.size()) != kHeaderSize + plainLength + chunks * kTagSize)
        return DecryptStatus::NotAContainer;

    const Key derived = DeriveKey(key, header.data() + 24);
    std::vector<unsigned char> buffer(chunkSize + kTagSize);
    WriteBehind writeBehind(outFd);
    for (std::uint64_t index = 0; index < chunks; ++index) {
        // Asked before each chunk, so three chunks report 0, 1/3 and 2/3. The closing 1.0 comes
        // after the last flush and can still abort.
        if (progress && !progress(double(index) / double(chunks)))
            return DecryptStatus::Aborted;
        // Full chunks except for the last, which takes the rest: 402,848 bytes in the example
        // above.
        const auto length = std::size_t(std::min<std::uint64_t>(chunkSize, plainLength - index * chunkSize));
        if (file.read(reinterpret_cast<char*>(buffer.data()), qint64(length + kTagSize)) != qint64(length + kTagSize))
            return DecryptStatus::NotAContainer;
        if (!CryptChunk(false, derived, index, header, buffer.data(), int(length), buffer.data() + length))
            return DecryptStatus::Rejected;
        if (!WriteAll(outFd, buffer.data(), length))
            return DecryptStatus::WriteFailed;
        writeBehind.Wrote(length);
    }
    writeBehind.Finish();
    if (progress && !progress(1.0))
        return DecryptStatus::Aborted;
    return DecryptStatus::Ok;
}

void EncryptModelFile(const QString& plainPath, const QString& outPath, const QString& key, std::uint32_t chunkSize) {
    // The same limits that decryption enforces, as is the refusal of an empty file below, so no
    // container is made that could not be opened again.
    if (chunkSize < kMinChunk || chunkSize > kMaxChunk)
        throw std::runtime_error("The chunk size must lie between 4 KiB and 64 MiB.");
    QFile plain(plainPath);
    if (!plain.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read " + plainPath.toStdString());
    if (plain.size() == 0)
        throw std::runtime_error(plainPath.toStdString() + " is empty");

    Header header{};
    std::memcpy(header.data(), kMagic, sizeof(kMagic));
    PutLe(header.data() + 8, kVersion, 4);
    PutLe(header.data() + 12, chunkSize, 4);
    PutLe(header.data() + 16, std::uint64_t(plain.size()), 8);
    if (RAND_bytes(header.data() + 24, int(kSaltSize)) != 1)
        throw std::runtime_error("No random salt available.");
    const Key derived = DeriveKey(key, header.data() + 24);

    // A half-written container never replaces a good one.
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error("Cannot write " + outPath.toStdString());
    out.write(reinterpret_cast<const char*>(header.data()), qint64(header.size()));
    std::vector<unsigned char> buffer(chunkSize + kTagSize);
    // Ends on a read of zero bytes, so a file that is an exact multiple of the chunk size gets no
    // empty extra chunk, which matches the chunk count that decryption computes.
    for (std::uint64_t index = 0;; ++index) {
        const qint64 length = plain.read(reinterpret_cast<char*>(buffer.data()), chunkSize);
        if (length < 0)
            throw std::runtime_error("Cannot read " + plainPath.toStdString());
        if (length == 0)
            break;
        // The tag goes right behind the actual data, so a short last chunk and its tag are still
        // written as one piece.
        if (!CryptChunk(true, derived, index, header, buffer.data(), int(length), buffer.data() + length))
            throw std::runtime_error("Encryption failed.");
        out.write(reinterpret_cast<const char*>(buffer.data()), length + qint64(kTagSize));
    }
    // QSaveFile remembers an earlier write error and then refuses to commit, which is why the
    // writes above go unchecked. Leaving by an exception before this point discards the temporary
    // file.
    if (!out.commit())
        throw std::runtime_error("Cannot write " + outPath.toStdString());
}

}  // namespace TessalineQuillmere::ModelKit
