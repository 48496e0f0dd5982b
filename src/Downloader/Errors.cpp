/*
 * Sorts errno values into exception types; a read-only file system (EROFS), for instance, gives
 * UnauthorizedAccessException, which a handler for IOException does not catch.
 */
#include "Downloader/Errors.h"

#include <cerrno>
#include <cstring>

namespace TessalineQuillmere::Downloader {

void ThrowFileError(const std::string& action, const std::string& path, int error) {
    const std::string message = action + " " + path + ": " + std::strerror(error);
    switch (error) {
    case ENAMETOOLONG:
        throw PathTooLongException(message);
    case EACCES:
    case EPERM:
    case EROFS:
        throw UnauthorizedAccessException(message);
    default:
        throw IOException(message);
    }
}

}  // namespace TessalineQuillmere::Downloader
