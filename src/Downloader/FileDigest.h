#pragma once

#include <cstddef>
#include <string>

namespace TessalineQuillmere::Downloader {

// The MD5 digest (RFC 1321) of a whole file as 32 lower-case hexadecimal digits, read
// once, sequentially, through a buffer of `bufferSize` bytes. Blocking; throws
// IOException and its kin when the file cannot be read.
std::string Md5HexOfFile(const std::string& path, std::size_t bufferSize = 4 * 1024 * 1024);

}  // namespace TessalineQuillmere::Downloader
