#include "Downloader/SegmentedTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <sys/statvfs.h>
#include <unistd.h>

#include "Downloader/Curl.h"
#include "Downloader/Errors.h"
#include "Downloader/PartialFile.h"
#include "Downloader/ResponseHead.h"

namespace TessalineQuillmere::Downloader {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

// The server answered a range request with the whole file: start over as one transfer.
struct RangesIgnored {};

void SleepUnlessCancelled(std::chrono::milliseconds duration, const Tasks::CancellationToken& token) {
    const Clock::time_point wake = Clock::now() + duration;
    while (Clock::now() < wake) {
        token.ThrowIfCancellationRequested();
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), wake - Clock::now()));
    }
}

void Configure(CURL* easy, const std::string& url, const DownloadConfiguration& configuration, char* error) {
    const RequestConfiguration& request = configuration.RequestConfiguration;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // connect directly, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));  // one connection per range
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Tessaline-Quillmere/1.0");
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(configuration.BufferBlockSize));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.ConnectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    Curl::RestrictToVerifiedHttps(easy, request.ExtraCaFile);
}

std::chrono::milliseconds RetryDelay(int tries) {
    return std::min(std::chrono::milliseconds(100) * tries, std::chrono::milliseconds(1000));
}

// One range on its way: its easy handle, what the server said, and its retries.
struct RangeRequest {
    enum class Verdict { Undecided, Body, Retry, Ignored, Failed };

    std::size_t chunk = 0;
    PartialFile* file = nullptr;
    bool ranges = true;
    Curl::Easy easy;
    char error[CURL_ERROR_SIZE] = {};
    ResponseHead head;
    Verdict verdict = Verdict::Undecided;
    std::exception_ptr failure;
    int tries = 0;
    bool active = false, finished = false;
    Clock::time_point due{};
    Clock::time_point lastActivity{};  // of the current try; a range silent for too long has stalled

    void Fail(std::string message) {
        verdict = Verdict::Failed;
        failure = std::make_exception_ptr(HttpRequestException(std::move(message)));
    }

    // At the end of the response head: is this the body that was asked for?
    void Judge() {
        const Chunk& range = file->Chunks()[chunk];
        const std::uint64_t first = range.Begin + range.Done, last = range.End - 1;
        if (head.status == 206 && ranges) {
            const auto answered = ParseContentRange(head.contentRange);
            if (!answered || answered->empty || answered->first != first || answered->last != last ||
                answered->total != file->Total())
                Fail("The server answered the range " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(file->Total()) + " with \"Content-Range: " + head.contentRange + "\".");
            else
                verdict = Verdict::Body;
        } else if (head.status == 200 && ranges) {
            verdict = Verdict::Ignored;
        } else if (head.status == 200) {
            if (!head.contentLength.empty() && head.contentLength != std::to_string(file->Total()))
                Fail("The server announced " + std::to_string(file->Total()) + " bytes, then sent " +
                     head.contentLength + ".");
            else
                verdict = Verdict::Body;
        } else if (IsTransientStatus(head.status)) {
            verdict = Verdict::Retry;
        } else {
            Fail(StatusMessage(head.status));
        }
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* request = static_cast<RangeRequest*>(self);
        request->lastActivity = Clock::now();
        if (!request->head.Take(data, size * count))
            return size * count;
        request->Judge();
        return request->verdict == Verdict::Body ? size * count : 0;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* request = static_cast<RangeRequest*>(self);
        if (request->verdict != Verdict::Body)
            return 0;
        request->lastActivity = Clock::now();
        try {
            request->file->Write(request->chunk, data, size * count);
        } catch (...) {
            request->verdict = Verdict::Failed;
            request->failure = std::current_exception();
            return 0;
        }
        return size * count;
    }
};

// The multi handle with its ranges; removes every handle before anything is freed.
struct MultiTransfer {
    CURLM* multi = curl_multi_init();
    std::vector<std::unique_ptr<RangeRequest>> requests;

    ~MultiTransfer() {
        for (const auto& request : requests)
            if (request->active)
                curl_multi_remove_handle(multi, request->easy.get());
        requests.clear();
        curl_multi_cleanup(multi);
    }

    void Start(RangeRequest& request) {
        const Chunk& range = request.file->Chunks()[request.chunk];
        request.head = {};
        request.verdict = RangeRequest::Verdict::Undecided;
        request.error[0] = '\0';
        const std::string bytes =
            std::to_string(range.Begin + range.Done) + "-" + std::to_string(range.End - 1);
        curl_easy_setopt(request.easy.get(), CURLOPT_RANGE, request.ranges ? bytes.c_str() : nullptr);
        curl_multi_add_handle(multi, request.easy.get());
        request.active = true;
        request.lastActivity = Clock::now();
    }
};

}  // namespace

struct SegmentedTransfer::Probe {
    std::uint64_t total = 0;
    bool ranges = false;
    std::string validator;
};

SegmentedTransfer::SegmentedTransfer(std::string url, std::string partialPath, std::string targetPath,
                                     const DownloadConfiguration& configuration, Tasks::CancellationToken token,
                                     ProgressHandler progress)
    : url_(std::move(url)),
      partialPath_(std::move(partialPath)),
      targetPath_(std::move(targetPath)),
      configuration_(configuration),
      token_(std::move(token)),
      progress_(std::move(progress)) {}

// Asks for the first byte: the answer tells the size, whether ranges work, and a
// validator that ties resume data to this version of the file.
SegmentedTransfer::Probe SegmentedTransfer::ProbeServer() {
    for (int tries = 0;; ++tries) {
        Curl::Easy easy = Curl::MakeEasy();
        char error[CURL_ERROR_SIZE] = {};
        ResponseHead head;
        Configure(easy.get(), url_, configuration_, error);
        curl_easy_setopt(easy.get(), CURLOPT_RANGE, "0-0");
        curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT,
                         static_cast<long>((configuration_.RequestConfiguration.ConnectTimeout +
                                            configuration_.RequestConfiguration.StallTimeout).count()));
        curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION,
                         +[](char* data, std::size_t size, std::size_t count, void* self) {
                             static_cast<ResponseHead*>(self)->Take(data, size * count);
                             return size * count;
                         });
        curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &head);
        // The body is not wanted: the first byte ends the probe.
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION,
                         +[](char*, std::size_t, std::size_t, void*) -> std::size_t { return 0; });
        curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &token_);
        curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION,
                         +[](void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
                             return static_cast<Tasks::CancellationToken*>(token)->IsCancellationRequested() ? 1 : 0;
                         });
        const CURLcode code = curl_easy_perform(easy.get());
        token_.ThrowIfCancellationRequested();

        const bool answered = head.status != 0 && (code == CURLE_OK || code == CURLE_WRITE_ERROR);
        if (answered && head.status == 206) {
            const auto range = ParseContentRange(head.contentRange);
            if (!range)
                throw HttpRequestException("The server's Content-Range \"" + head.contentRange + "\" is not valid.");
            return {range->total, true, head.etag.empty() ? head.lastModified : head.etag};
        }
        if (answered && head.status == 416) {
            const auto range = ParseContentRange(head.contentRange);
            if (range && range->empty && range->total == 0)
                return {0, true, head.etag};
            throw HttpRequestException(StatusMessage(head.status));
        }
        if (answered && head.status == 200) {
            char* end = nullptr;
            const unsigned long long length = std::strtoull(head.contentLength.c_str(), &end, 10);
            if (head.contentLength.empty() || *end != '\0')
                throw HttpRequestException("The server does not say how large the file is.");
            return {length, false, head.etag.empty() ? head.lastModified : head.etag};
        }
        const bool transient = answered ? IsTransientStatus(head.status) : IsTransient(code);
        if (!transient || tries >= configuration_.MaxTryAgainOnFailure) {
            if (answered)
                throw HttpRequestException(StatusMessage(head.status));
            ThrowForCurl(code, error);
        }
        SleepUnlessCancelled(RetryDelay(tries + 1), token_);
    }
}

void SegmentedTransfer::CheckDiskSpace(std::uint64_t needed) const {
    struct statvfs disk {};
    const std::string folder = partialPath_.substr(0, partialPath_.find_last_of('/') + 1);
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &disk) != 0)
        ThrowFileError("Cannot read the free space of", folder, errno);
    const std::uint64_t available = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (available < needed)
        throw IOException("There is not enough space on the disk: the download needs " + std::to_string(needed) +
                          " more bytes, " + std::to_string(available) + " are free.");
}

void SegmentedTransfer::Run() {
    const Clock::time_point started = Clock::now();
    const Probe probe = ProbeServer();
    const int chunkCount = probe.ranges && configuration_.ParallelDownload ? configuration_.ChunkCount : 1;
    try {
        PartialFile file(partialPath_, probe.total, probe.validator, chunkCount, configuration_.ResumeDownload);
        // Without ranges only a complete file can be kept.
        if (!probe.ranges && file.BytesStillNeeded() > 0 && (file.Received() > 0 || file.Chunks().size() > 1))
            file.StartOverAsOneRange();
        if (configuration_.CheckDiskSizeBeforeDownload)
            CheckDiskSpace(file.BytesStillNeeded());

        const std::uint64_t resumed = file.Received();
        Clock::time_point lastReport{};
        const auto report = [&](bool force) {
            const Clock::time_point now = Clock::now();
            if (!progress_ || (!force && now - lastReport < ProgressInterval))
                return;
            lastReport = now;
            const double seconds = std::chrono::duration<double>(now - started).count();
            DownloadProgressChangedEventArgs args;
            args.ReceivedBytesSize = static_cast<std::int64_t>(file.Received());
            args.TotalBytesToReceive = static_cast<std::int64_t>(file.Total());
            args.ProgressPercentage = file.Total() == 0 ? 100.0 : 100.0 * double(file.Received()) / double(file.Total());
            args.AverageBytesPerSecondSpeed = seconds > 0 ? double(file.Received() - resumed) / seconds : 0;
            progress_(args);
        };
        try {
            FetchRanges(file, probe.ranges, report);
        } catch (const RangesIgnored&) {
            file.StartOverAsOneRange();
            if (configuration_.CheckDiskSizeBeforeDownload)
                CheckDiskSpace(file.BytesStillNeeded());
            FetchRanges(file, false, report);
        }
        report(true);
        file.Commit(targetPath_);
    } catch (const Tasks::OperationCanceledException&) {
        throw;
    } catch (...) {
        if (configuration_.ClearPackageOnCompletionWithFailure)
            ::unlink(partialPath_.c_str());
        throw;
    }
}

template <typename Report>
void SegmentedTransfer::FetchRanges(PartialFile& file, bool ranges, Report& report) {
    MultiTransfer transfer;
    for (std::size_t i = 0; i < file.Chunks().size(); ++i) {
        if (file.Chunks()[i].Remaining() == 0)
            continue;
        auto request = std::make_unique<RangeRequest>();
        request->chunk = i;
        request->file = &file;
        request->ranges = ranges;
        request->easy = Curl::MakeEasy();
        CURL* easy = request->easy.get();
        Configure(easy, url_, configuration_, request->error);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &RangeRequest::OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &RangeRequest::OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, request.get());
        transfer.Start(*request);
        transfer.requests.push_back(std::move(request));
    }

    std::size_t unfinished = transfer.requests.size();
    // One try of a range has ended with `code`: done, retried later, or the end of the download.
    const auto ended = [&](RangeRequest& request, CURLcode code) {
        curl_multi_remove_handle(transfer.multi, request.easy.get());
        request.active = false;
        file.Flush(request.chunk);  // the next try starts after the last byte received
        if (request.verdict == RangeRequest::Verdict::Failed)
            std::rethrow_exception(request.failure);
        if (request.verdict == RangeRequest::Verdict::Ignored)
            throw RangesIgnored{};
        if (code == CURLE_OK && file.Chunks()[request.chunk].Remaining() == 0) {
            request.finished = true;
            --unfinished;
            return;
        }
        // Anything else is a break in the transfer: a status worth another try, a dropped
        // or stalled connection, or a body that ended early.
        const bool retryStatus = request.verdict == RangeRequest::Verdict::Retry;
        if (!retryStatus && code != CURLE_OK && !IsTransient(code))
            ThrowForCurl(code, request.error);
        if (++request.tries > configuration_.MaxTryAgainOnFailure) {
            if (retryStatus)
                throw HttpRequestException(StatusMessage(request.head.status));
            if (code != CURLE_OK)
                ThrowForCurl(code, request.error);
            throw HttpRequestException("The server keeps ending the response early.");
        }
        if (!ranges)
            file.Restart(request.chunk);
        request.due = Clock::now() + RetryDelay(request.tries);
    };

    while (unfinished > 0) {
        token_.ThrowIfCancellationRequested();
        int running = 0;
        curl_multi_perform(transfer.multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(transfer.multi, &queued)) {
            RangeRequest* request = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
            if (message->msg == CURLMSG_DONE)
                ended(*request, message->data.result);
        }
        const Clock::time_point now = Clock::now();
        for (const auto& request : transfer.requests) {
            if (request->active && now - request->lastActivity > configuration_.RequestConfiguration.StallTimeout) {
                std::snprintf(request->error, sizeof request->error, "no data for %lld s",
                              static_cast<long long>(configuration_.RequestConfiguration.StallTimeout.count()));
                ended(*request, CURLE_OPERATION_TIMEDOUT);
            }
            if (!request->active && !request->finished && request->due <= now)
                transfer.Start(*request);
        }
        report(false);
        curl_multi_poll(transfer.multi, nullptr, 0, 50, nullptr);
    }
    file.Record();
}

}  // namespace TessalineQuillmere::Downloader
