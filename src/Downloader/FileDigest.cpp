/*
 * Feeds a file block by block through OpenSSL's MD5 and spells the result as hexadecimal text, so
 * memory use depends on the buffer and not on the file's size.
 */
#include "Downloader/FileDigest.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "Downloader/Errors.h"

namespace TessalineQuillmere::Downloader {

std::string Md5HexOfFile(const std::string& path, std::size_t bufferSize) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        ThrowFileError("Cannot open", path, errno);
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int file;
        ~Closer() { ::close(file); }
    } closer{file};
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        throw IOException("The MD5 digest is not available.");
    // The size must be above zero: a read into an empty buffer returns 0, which the loop takes for
    // the end of the file.
    std::vector<unsigned char> buffer(bufferSize);
    for (;;) {
        const ssize_t read = ::read(file, buffer.data(), buffer.size());
        if (read < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR)
                continue;
            ThrowFileError("Cannot read", path, errno);
        }
        if (read == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: byte 0xA7 gives 'a' (10), then '7'.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace TessalineQuillmere::Downloader
