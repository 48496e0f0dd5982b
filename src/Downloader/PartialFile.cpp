#include "Downloader/PartialFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Downloader/DownloadConfiguration.h"
#include "Downloader/Errors.h"

namespace TessalineQuillmere::Downloader {
namespace {

// The trailer, in this machine's byte order (a partial file never travels): this head,
// the table of MaxChunks ranges, then the validator, whole, whatever its length.
struct TrailerHead {
    std::array<char, 8> magic;
    std::uint64_t total;
    std::uint32_t chunkCount;
    std::uint32_t validatorLength;
    std::uint64_t layoutCheck;  // over the fields above, the range bounds and the validator
};
// The trailer of the earlier release: the validator in a fixed field (one that did not fit
// was not kept), the table after it.
struct EarlierTrailerHead {
    std::array<char, 8> magic;
    std::uint64_t total;
    std::uint32_t chunkCount;
    std::uint32_t validatorLength;
    std::array<char, 256> validator;
    std::uint64_t layoutCheck;  // over the fields above and the range bounds
};
struct TrailerChunk {
    std::uint64_t begin, end, done;
};
constexpr std::array<char, 8> Magic{'T', 'Q', 'P', 'A', 'R', 'T', '0', '2'};
constexpr std::array<char, 8> EarlierMagic{'T', 'Q', 'P', 'A', 'R', 'T', '0', '1'};
constexpr std::size_t MaxChunks = DownloadConfiguration::MaxChunkCount;
constexpr std::uint64_t ChunkTableSize = MaxChunks * sizeof(TrailerChunk);

std::uint64_t TrailerSize(std::size_t validatorLength) {
    return sizeof(TrailerHead) + ChunkTableSize + validatorLength;
}

// Progress reaches the trailer at least this often; a killed process loses at most this
// much per range.
constexpr std::uint64_t RecordEvery = 1 << 20;
// Network reads are small; the disk gets them in blocks of this size (per range).
constexpr std::size_t FlushEvery = 256 * 1024;

std::uint64_t Fnv(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

template <typename Head>
std::uint64_t LayoutCheck(const Head& head, const std::vector<Chunk>& chunks, const std::string& validator) {
    std::uint64_t hash = Fnv(14695981039346656037ull, &head, offsetof(Head, layoutCheck));
    for (const Chunk& chunk : chunks) {
        hash = Fnv(hash, &chunk.Begin, sizeof chunk.Begin);
        hash = Fnv(hash, &chunk.End, sizeof chunk.End);
    }
    return Fnv(hash, validator.data(), validator.size());
}

void WriteAt(int file, const void* data, std::size_t size, std::uint64_t offset, const std::string& path) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(file, bytes, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError("Cannot write", path, errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
}

bool ReadAt(int file, void* data, std::size_t size, std::uint64_t offset) {
    return ::pread(file, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The ranges of a trailer's table, when they cover the file in order and its layout check
// (over them and `checked`, the validator that lies outside the head) holds.
template <typename Head>
std::optional<std::vector<Chunk>> ReadChunks(int file, const Head& head, std::uint64_t tableOffset,
                                             const std::string& checked) {
    std::array<TrailerChunk, MaxChunks> stored{};
    if (head.chunkCount < 1 || head.chunkCount > MaxChunks || !ReadAt(file, stored.data(), sizeof stored, tableOffset))
        return std::nullopt;
    std::vector<Chunk> chunks;
    std::uint64_t expectedBegin = 0;
    for (std::uint32_t i = 0; i < head.chunkCount; ++i) {
        const TrailerChunk& c = stored[i];
        if (c.begin != expectedBegin || c.end < c.begin || c.done > c.end - c.begin)
            return std::nullopt;
        chunks.push_back({c.begin, c.end, c.done});
        expectedBegin = c.end;
    }
    if (expectedBegin != head.total || head.layoutCheck != LayoutCheck(head, chunks, checked))
        return std::nullopt;
    return chunks;
}

// What the trailer of `file` says about a file of `total` bytes of this version.
struct Trailer {
    std::vector<Chunk> chunks;
    bool earlierFormat = false;
};

// The trailer of `file` when it records a file of `total` bytes under `validator`, in
// this release's format or the earlier one; nothing otherwise.
std::optional<Trailer> ReadTrailer(int file, std::uint64_t total, const std::string& validator) {
    struct stat info {};
    std::array<char, 8> magic{};
    if (::fstat(file, &info) != 0 || !ReadAt(file, magic.data(), magic.size(), total))
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (magic == Magic) {
        TrailerHead head{};
        std::string stored(validator.size(), '\0');
        if (size != total + TrailerSize(validator.size()) || !ReadAt(file, &head, sizeof head, total) ||
            head.total != total || head.validatorLength != validator.size() ||
            !ReadAt(file, stored.data(), stored.size(), total + sizeof head + ChunkTableSize) || stored != validator)
            return std::nullopt;
        auto chunks = ReadChunks(file, head, total + sizeof head, validator);
        return chunks ? std::optional<Trailer>({std::move(*chunks), false}) : std::nullopt;
    }
    EarlierTrailerHead head{};
    if (magic != EarlierMagic || size != total + sizeof head + ChunkTableSize ||
        !ReadAt(file, &head, sizeof head, total) || head.total != total || head.validatorLength != validator.size() || validator.size() > head.validator.size() ||
        std::memcmp(head.validator.data(), validator.data(), validator.size()) != 0)
        return std::nullopt;
    auto chunks = ReadChunks(file, head, total + sizeof head, std::string());
    return chunks ? std::optional<Trailer>({std::move(*chunks), true}) : std::nullopt;
}

}  // namespace

PartialFile::PartialFile(std::string path, std::uint64_t total, std::string validator, int chunkCount, bool resume)
    : path_(std::move(path)), validator_(std::move(validator)), total_(total) {
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    std::error_code error;
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (error)
        ThrowFileError("Cannot create the folder of", path_, error.value());
    file_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file_ < 0)
        ThrowFileError("Cannot open", path_, errno);
    std::optional<Trailer> trailer = resume ? ReadTrailer(file_, total_, validator_) : std::nullopt;
    resumed_ = trailer.has_value();
    if (!resumed_) {
        Lay(chunkCount);
        return;
    }
    chunks_ = std::move(trailer->chunks);
    for (const Chunk& chunk : chunks_)
        recorded_.push_back(chunk.Done);
    pending_.assign(chunks_.size(), {});
    if (trailer->earlierFormat) {  // from now on in this release's format
        WriteTrailer();
        if (::ftruncate(file_, static_cast<off_t>(total_ + TrailerSize(validator_.size()))) != 0)
            ThrowFileError("Cannot size", path_, errno);
    }
}

std::uint64_t PartialFile::SpaceStillNeeded(const std::string& path, std::uint64_t total,
                                            const std::string& validator) {
    struct stat info {};
    const std::uint64_t held = ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) * 512 : 0;
    const std::uint64_t whole = total + TrailerSize(validator.size());
    return whole > held ? whole - held : 0;
}

PartialFile::~PartialFile() {
    if (file_ < 0)
        return;
    try {
        Record();
    } catch (...) {
        // The bytes are on disk; at worst the next download fetches them again.
    }
    ::close(file_);
}

std::uint64_t PartialFile::Received() const {
    std::uint64_t received = 0;
    for (std::size_t i = 0; i < chunks_.size(); ++i)
        received += chunks_[i].Done + pending_[i].size();
    return received;
}

void PartialFile::Lay(int chunkCount) {
    const std::uint64_t count =
        std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::max(chunkCount, 1)), 1, std::max<std::uint64_t>(total_, 1));
    chunks_.clear();
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, MaxChunks); ++i)
        chunks_.push_back({total_ * i / count, total_ * (i + 1) / count, 0});
    chunks_.back().End = total_;
    const auto size = static_cast<off_t>(total_ + TrailerSize(validator_.size()));
    if (::ftruncate(file_, 0) != 0 || ::ftruncate(file_, size) != 0)
        ThrowFileError("Cannot size", path_, errno);
    // Reserve the blocks at once: the ranges then fill one unfragmented file instead of
    // growing eight sparse regions, and a disk that fills up meanwhile fails here, not
    // halfway through. A file system that cannot reserve still gets the sparse file.
    if (total_ > 0 && ::fallocate(file_, 0, 0, static_cast<off_t>(total_)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        ThrowFileError("Cannot reserve space for", path_, errno);
    WriteTrailer();
}

void PartialFile::WriteTrailer() {
    TrailerHead head{};
    head.magic = Magic;
    head.total = total_;
    head.chunkCount = static_cast<std::uint32_t>(chunks_.size());
    head.validatorLength = static_cast<std::uint32_t>(validator_.size());
    head.layoutCheck = LayoutCheck(head, chunks_, validator_);
    std::array<TrailerChunk, MaxChunks> stored{};
    for (std::size_t i = 0; i < chunks_.size(); ++i)
        stored[i] = {chunks_[i].Begin, chunks_[i].End, chunks_[i].Done};
    WriteAt(file_, &head, sizeof head, total_, path_);
    WriteAt(file_, stored.data(), sizeof stored, total_ + sizeof head, path_);
    WriteAt(file_, validator_.data(), validator_.size(), total_ + sizeof head + ChunkTableSize, path_);
    recorded_.clear();
    for (const Chunk& chunk : chunks_)
        recorded_.push_back(chunk.Done);
    pending_.assign(chunks_.size(), {});
}

void PartialFile::RecordChunk(std::size_t chunk) {
    if (recorded_[chunk] == chunks_[chunk].Done)
        return;
    const std::uint64_t offset = total_ + sizeof(TrailerHead) + chunk * sizeof(TrailerChunk) + offsetof(TrailerChunk, done);
    WriteAt(file_, &chunks_[chunk].Done, sizeof(std::uint64_t), offset, path_);
    recorded_[chunk] = chunks_[chunk].Done;
}

void PartialFile::Write(std::size_t chunk, const char* data, std::size_t size) {
    const Chunk& range = chunks_.at(chunk);
    std::vector<char>& pending = pending_[chunk];
    if (size > range.Remaining() - pending.size())
        throw HttpRequestException("The server sent more bytes than the range it was asked for.");
    if (pending.capacity() < FlushEvery)
        pending.reserve(FlushEvery);
    pending.insert(pending.end(), data, data + size);
    if (pending.size() >= FlushEvery || pending.size() == range.Remaining())
        Flush(chunk);
}

void PartialFile::Flush(std::size_t chunk) {
    Chunk& range = chunks_.at(chunk);
    std::vector<char>& pending = pending_[chunk];
    if (!pending.empty()) {
        const std::uint64_t offset = range.Begin + range.Done;
        WriteAt(file_, pending.data(), pending.size(), offset, path_);
        // Start writing the block to the disk now, while the network goes on, so that the
        // flush before the move to the target finds little left to do.
        ::sync_file_range(file_, static_cast<off_t>(offset), static_cast<off_t>(pending.size()), SYNC_FILE_RANGE_WRITE);
        range.Done += pending.size();
        pending.clear();
    }
    if (range.Done - recorded_[chunk] >= RecordEvery || range.Remaining() == 0)
        RecordChunk(chunk);
}

void PartialFile::Restart(std::size_t chunk) {
    pending_.at(chunk).clear();
    chunks_[chunk].Done = 0;
    RecordChunk(chunk);
}

void PartialFile::StartOverAsOneRange() { Lay(1); }

void PartialFile::Record() {
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        Flush(i);
        RecordChunk(i);
    }
}

void PartialFile::Commit(const std::string& target) {
    if (::ftruncate(file_, static_cast<off_t>(total_)) != 0)
        ThrowFileError("Cannot finish", path_, errno);
    if (::fsync(file_) != 0)
        ThrowFileError("Cannot flush", path_, errno);
    ::close(file_);
    file_ = -1;
    if (::rename(path_.c_str(), target.c_str()) != 0)
        ThrowFileError("Cannot move the download to", target, errno);
}

}  // namespace TessalineQuillmere::Downloader
