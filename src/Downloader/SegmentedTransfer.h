#pragma once

#include <functional>
#include <string>

#include "Downloader/DownloadConfiguration.h"
#include "Downloader/DownloadEvents.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Downloader {

class PartialFile;
class SpeedWatch;
struct RemoteFile;

// One blocking download of `url` to `targetPath` through the partial file `partialPath`,
// in parallel byte ranges on one libcurl multi handle. What the server says is checked:
// a range answered 200 falls back to one whole transfer, a Content-Range or length that
// disagrees fails the download, and the target appears only when every byte is in. Every
// range is tied to the version of the file that the first answer named (If-Range and a
// comparison of each answer's validator): a file that changes on the server starts the
// download over from zero, so the bytes of two versions never mix; a file without any
// validator comes in one whole answer and is never resumed. The address is resolved once,
// by the probe, and the ranges go to where its https redirects ended. A range that is too
// slow is retried, and a download that is too slow as a whole fails.
// Throws HttpRequestException, IOException and its kin, or Tasks::OperationCanceledException
// (cancellation, and HttpTimeoutException for a transfer that ran out of time).
class SegmentedTransfer {
public:
    using ProgressHandler = std::function<void(const DownloadProgressChangedEventArgs&)>;

    SegmentedTransfer(std::string url, std::string partialPath, std::string targetPath,
                      const DownloadConfiguration& configuration, Tasks::CancellationToken token,
                      ProgressHandler progress);

    void Run();

private:
    RemoteFile ProbeServer(SpeedWatch& watch);
    void RunOnce(SpeedWatch& watch);
    void CheckDiskSpace(const RemoteFile& remote) const;
    template <typename Report>
    void FetchRanges(PartialFile& file, const RemoteFile& remote, bool ranges, SpeedWatch& watch, Report& report);

    std::string url_;
    std::string partialPath_;
    std::string targetPath_;
    DownloadConfiguration configuration_;
    Tasks::CancellationToken token_;
    ProgressHandler progress_;
};

}  // namespace TessalineQuillmere::Downloader
