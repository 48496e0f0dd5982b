#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TessalineQuillmere::Downloader {

// One byte range of the file: [Begin, End), of which the first Done bytes are on disk.
struct Chunk {
    std::uint64_t Begin = 0;
    std::uint64_t End = 0;
    std::uint64_t Done = 0;
    std::uint64_t Remaining() const { return End - Begin - Done; }
};

// The partial file of one download. The received bytes sit at their final offsets and
// the resume data (size, ranges and how far each got, and the server's validator whole,
// however long) sits in a trailer after them, so one file is all that survives a killed
// process. Partial files of the earlier, fixed-size trailer are read too. A range's
// progress is recorded only after its bytes were written, so resuming never trusts a
// byte that is not there. Not thread-safe: one transfer thread uses it.
class PartialFile {
public:
    // Opens or creates `path` (and its folder) for a file of `total` bytes. Resume data
    // that matches `total` and `validator` is kept when `resume` is set; otherwise the
    // file starts over with `chunkCount` ranges. Throws IOException and its kin.
    PartialFile(std::string path, std::uint64_t total, std::string validator, int chunkCount, bool resume);

    // How much more of the disk a partial file for `total` bytes under `validator` at
    // `path` takes, whether it is resumed or laid anew: its whole size less the blocks it
    // holds already (a laid file reserves its whole size at once, a resumed one keeps it).
    // Creates nothing.
    static std::uint64_t SpaceStillNeeded(const std::string& path, std::uint64_t total, const std::string& validator);

    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool Resumed() const { return resumed_; }
    std::uint64_t Total() const { return total_; }
    // Bytes on disk and gathered in memory.
    std::uint64_t Received() const;
    const std::vector<Chunk>& Chunks() const { return chunks_; }

    // Bytes still needed before the download can start (what the disk must hold).
    std::uint64_t BytesStillNeeded() const { return total_ - Received(); }

    // Appends received bytes to a range, gathered in memory and written in large blocks;
    // fails rather than write past the range's end.
    void Write(std::size_t chunk, const char* data, std::size_t size);
    // Writes what a range has gathered; its Done then counts every byte received.
    void Flush(std::size_t chunk);
    // Forgets the bytes of a range (a server that cannot resume it sends it again).
    void Restart(std::size_t chunk);
    // Starts over as one range, for a server that ignores range requests.
    void StartOverAsOneRange();
    // Flushes every range and writes its progress to the trailer.
    void Record();
    // Every byte is in: drop the trailer, flush, and move the file to `target`.
    void Commit(const std::string& target);

private:
    void Lay(int chunkCount);
    void WriteTrailer();
    void RecordChunk(std::size_t chunk);

    std::string path_;
    std::string validator_;
    std::uint64_t total_ = 0;
    int file_ = -1;
    bool resumed_ = false;
    std::vector<Chunk> chunks_;
    std::vector<std::uint64_t> recorded_;   // Done as last written to the trailer
    std::vector<std::vector<char>> pending_;  // received, not yet written, per range
};

}  // namespace TessalineQuillmere::Downloader
