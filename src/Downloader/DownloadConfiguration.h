#pragma once

#include <chrono>

#include <QString>

namespace TessalineQuillmere::Downloader {

// How requests are made. The transfer always connects directly (no proxy) and always
// verifies the server's certificate.
struct RequestConfiguration {
    QString ExtraCaFile;                          // one more authority to trust, or empty
    std::chrono::seconds ConnectTimeout{30};
    std::chrono::seconds StallTimeout{30};        // a range that receives nothing this long is retried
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
    Downloader::RequestConfiguration RequestConfiguration;

    static constexpr int MaxChunkCount = 64;
};

}  // namespace TessalineQuillmere::Downloader
