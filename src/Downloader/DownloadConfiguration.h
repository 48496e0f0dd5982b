#pragma once

#include <chrono>
#include <cstdint>

#include <QString>

namespace TessalineQuillmere::Downloader {

// How requests are made. The transfer always connects directly (no proxy) and always
// verifies the server's certificate.
struct RequestConfiguration {
    QString ExtraCaFile;  // one more authority to trust, or empty
    std::chrono::milliseconds ConnectTimeout{30'000};
    // A request whose response head is not complete this long after it started (connecting
    // included) fails that try: a server that trickles its headers.
    std::chrono::milliseconds HeaderTimeout{30'000};
    // A range that receives fewer than MinimumBytesPerSecond on average over LowSpeedTime
    // fails that try and is retried; silence is the slowest speed. 0 turns the rule off.
    std::int64_t MinimumBytesPerSecond = 1024;
    std::chrono::milliseconds LowSpeedTime{30'000};
};

struct DownloadConfiguration {
    bool ParallelDownload = false;
    int ChunkCount = 1;                 // byte ranges fetched at once (at most MaxChunkCount)
    int BufferBlockSize = 8192;         // bytes per network read
    int MaxTryAgainOnFailure = 50;      // retries of one failed range within one download
    QString DownloadFileExtension = QStringLiteral(".download");
    bool ClearPackageOnCompletionWithFailure = false;  // true: a failed download deletes its partial file
    bool CheckDiskSizeBeforeDownload = true;
    bool ResumeDownload = true;         // continue from a partial file left by an earlier download
    // The whole download fails when all of it together gains fewer than the minimum speed's
    // bytes over this long, however its ranges retry: a trickling server ends in an error
    // within minutes, not weeks.
    std::chrono::milliseconds SlowDownloadTimeout{120'000};
    Downloader::RequestConfiguration RequestConfiguration;

    static constexpr int MaxChunkCount = 64;
};

}  // namespace TessalineQuillmere::Downloader
