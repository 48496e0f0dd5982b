#pragma once

#include <functional>
#include <string>

#include "Downloader/DownloadConfiguration.h"
#include "Downloader/DownloadEvents.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Downloader {

class PartialFile;

// One blocking download of `url` to `targetPath` through the partial file `partialPath`,
// in parallel byte ranges on one libcurl multi handle. What the server says is checked:
// a range answered 200 falls back to one whole transfer, a Content-Range or length that
// disagrees fails the download, and the target appears only when every byte is in.
// Throws HttpRequestException, IOException and its kin, or Tasks::OperationCanceledException
// (cancellation, and a stalled range that ran out of retries).
class SegmentedTransfer {
public:
    using ProgressHandler = std::function<void(const DownloadProgressChangedEventArgs&)>;

    SegmentedTransfer(std::string url, std::string partialPath, std::string targetPath,
                      const DownloadConfiguration& configuration, Tasks::CancellationToken token,
                      ProgressHandler progress);

    void Run();

private:
    struct Probe;
    Probe ProbeServer();
    void CheckDiskSpace(std::uint64_t needed) const;
    template <typename Report>
    void FetchRanges(PartialFile& file, bool ranges, Report& report);

    std::string url_;
    std::string partialPath_;
    std::string targetPath_;
    DownloadConfiguration configuration_;
    Tasks::CancellationToken token_;
    ProgressHandler progress_;
};

}  // namespace TessalineQuillmere::Downloader
