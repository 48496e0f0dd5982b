#include "Downloader/SegmentedTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

using Clock = std::chrono::steady_clock;

// What the probe learned about the file on the server.
struct RemoteFile {
    std::uint64_t total = 0;
    bool ranges = false;
    std::string etag, lastModified;
    std::string url;  // where the probe's redirects ended: the ranges go there

    // Without a validator nothing ties two answers to one version of the file.
    bool Versioned() const { return !Validator().empty(); }

    // What resume data is tied to: the ETag, or the date when there is none.
    std::string Validator() const { return etag.empty() ? lastModified : etag; }
    // If-Range takes a strong validator only: a weak ETag gives way to the date.
    std::string IfRange() const { return etag.empty() || etag.rfind("W/", 0) == 0 ? lastModified : etag; }
    // An answer that names a validator must name this version's; one that names none is
    // taken at its word (a server that knows If-Range has already acted on it).
    bool SameVersion(const ResponseHead& head) const {
        if (!etag.empty() && !head.etag.empty())
            return head.etag == etag;
        if (!lastModified.empty() && !head.lastModified.empty())
            return head.lastModified == lastModified;
        return true;
    }
};

// Fails the whole download when all of its ranges together gain fewer bytes over a window
// than the minimum speed asks for. Silence counts too, so a server that answers nothing but
// slow heads ends here as well.
class SpeedWatch {
public:
    explicit SpeedWatch(const DownloadConfiguration& configuration)
        : window_(configuration.SlowDownloadTimeout),
          minimum_(configuration.RequestConfiguration.MinimumBytesPerSecond),
          start_(Clock::now()) {}

    void Count(std::size_t bytes) { received_ += bytes; }

    // Windows follow one another rather than slide: a window that passes moves the baseline to the
    // present. With a minimum of 1000 bytes per second and a window of 10 s, fewer than 10,000
    // bytes since the baseline throws. A minimum of zero or less turns the check off.
    void Check() {
        const Clock::time_point now = Clock::now();
        if (minimum_ <= 0 || now - start_ < window_)
            return;
        const double wanted = static_cast<double>(minimum_) * std::chrono::duration<double>(window_).count();
        if (static_cast<double>(received_ - startBytes_) < wanted)
            throw HttpTimeoutException("The download stayed below " + std::to_string(minimum_) + " bytes per second for " +
                                       std::to_string(window_.count()) + " ms.");
        start_ = now;
        startBytes_ = received_;
    }

private:
    std::chrono::milliseconds window_;
    std::int64_t minimum_;
    Clock::time_point start_;
    std::uint64_t received_ = 0, startBytes_ = 0;
};

namespace {

constexpr auto ProgressInterval = std::chrono::milliseconds(100);

// The server answered a range request with the whole file: start over as one transfer.
struct RangesIgnored {};
// The server now holds another version of the file than the one probed.
struct FileChanged {};

// Sleeps in slices of at most 20 ms so that a cancellation during a retry delay is noticed
// quickly; the token throws from here.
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
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // connect directly, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));  // one connection per range
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Tessaline-Quillmere/1.0");
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(configuration.BufferBlockSize));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.ConnectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    Curl::UseVerifiedHttps(easy, request.ExtraCaFile);
}

// Grows by 100 ms with the number of failed tries and stops at one second: the third gives 300 ms,
// the twelfth 1000 ms.
std::chrono::milliseconds RetryDelay(int tries) {
    return std::min(std::chrono::milliseconds(100) * tries, std::chrono::milliseconds(1000));
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One range on its way: its easy handle, what the server said, and its retries.
struct RangeRequest {
    // Undecided lasts until the blank line that ends the head, and Body is the one verdict under
    // which bytes are written. `ended` acts on the verdict before it looks at libcurl's code.
    enum class Verdict { Undecided, Body, Retry, Ignored, Changed, Failed };

    std::size_t chunk = 0;
    PartialFile* file = nullptr;
    const RemoteFile* remote = nullptr;
    SpeedWatch* watch = nullptr;
    bool ranges = true;
    Curl::Easy easy;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    char error[CURL_ERROR_SIZE] = {};
    ResponseHead head;
    Verdict verdict = Verdict::Undecided;
    std::exception_ptr failure;
    int tries = 0;
    bool active = false, finished = false;
    Clock::time_point due{};
    Clock::time_point started{};      // of the current try: its head must come in time
    Clock::time_point windowStart{};  // of the current speed window of the body
    std::uint64_t windowBytes = 0;

    void Fail(std::string message) {
        verdict = Verdict::Failed;
        failure = std::make_exception_ptr(HttpRequestException(std::move(message)));
    }

    // At the end of the response head: is this the body that was asked for?
    void Judge() {
        const Chunk& range = file->Chunks()[chunk];
        // End is exclusive while HTTP ranges are inclusive: a chunk from 1000 to 2000 with 250
        // bytes done has asked for 1250-1999. No body byte has been written since Start, so these
        // are the numbers it sent.
        const std::uint64_t first = range.Begin + range.Done, last = range.End - 1;
        // The version test comes first: a changed file sent whole with status 200 would otherwise
        // look like a server that ignores ranges.
        if ((head.status == 200 || head.status == 206) && !remote->SameVersion(head)) {
            verdict = Verdict::Changed;
        } else if (head.status == 206 && ranges) {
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
            // A missing Content-Length is accepted here; whether the body was complete is then
            // settled by the chunk's remaining bytes when the transfer ends.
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
        // The body's speed window opens when the head is complete, so time spent waiting for the
        // server is left to the header deadline.
        windowStart = Clock::now();
        windowBytes = 0;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* request = static_cast<RangeRequest*>(self);
        // A signed address that has expired sends the range on again: libcurl follows, and
        // the answer at the end of the chain is the one judged.
        if (!request->head.Take(data, size * count) || request->head.IsRedirect())
            return size * count;
        request->Judge();
        return request->verdict == Verdict::Body ? size * count : 0;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* request = static_cast<RangeRequest*>(self);
        if (request->verdict != Verdict::Body)
            return 0;
        request->windowBytes += size * count;
        request->watch->Count(size * count);
        // An exception must not travel through libcurl's C frames. It is kept in `failure`, the
        // short return stops the transfer, and `ended` throws it again on the C++ side.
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
        // An easy handle has to leave the multi handle before it is freed. This also runs while an
        // exception unwinds FetchRanges with ranges still active.
        for (const auto& request : requests)
            if (request->active)
                curl_multi_remove_handle(multi, request->easy.get());
        requests.clear();
        curl_multi_cleanup(multi);
    }

    // Begins a first try or a retry of a request that is not active. Done supplies the starting
    // point, so the chunk has to be flushed after the previous try.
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
        request.started = Clock::now();
    }
};

}  // namespace

SegmentedTransfer::SegmentedTransfer(std::string url, std::string partialPath, std::string targetPath,
                                     const DownloadConfiguration& configuration, Tasks::CancellationToken token,
                                     ProgressHandler progress)
    : url_(std::move(url)),
      partialPath_(std::move(partialPath)),
      targetPath_(std::move(targetPath)),
      configuration_(configuration),
      token_(std::move(token)),
      progress_(std::move(progress)) {}

// Asks for the first byte: the answer tells the size, whether ranges work, and the
// validators that tie the ranges and the resume data to this version of the file.
RemoteFile SegmentedTransfer::ProbeServer(SpeedWatch& watch) {
    for (int tries = 0;; ++tries) {
        Curl::Easy easy = Curl::MakeEasy();
        char error[CURL_ERROR_SIZE] = {};
        ResponseHead head;
        Configure(easy.get(), url_, configuration_, error);
        curl_easy_setopt(easy.get(), CURLOPT_RANGE, "0-0");
        // Only the head is wanted, so the header deadline bounds the whole probe.
        curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS,
                         static_cast<long>(configuration_.RequestConfiguration.HeaderTimeout.count()));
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
        const char* finalUrl = nullptr;
        curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &finalUrl);
        // The validators come from the answer at the end of the redirects: the file's own.
        RemoteFile remote{0, false, head.etag, head.lastModified, finalUrl ? finalUrl : url_};
        if (answered && head.status == 206) {
            const auto range = ParseContentRange(head.contentRange);
            if (!range)
                throw HttpRequestException("The server's Content-Range \"" + head.contentRange + "\" is not valid.");
            remote.total = range->total;
            remote.ranges = true;
            return remote;
        }
        if (answered && head.status == 416) {
            const auto range = ParseContentRange(head.contentRange);
            if (!range || !range->empty || range->total != 0)
                throw HttpRequestException(StatusMessage(head.status));
            remote.ranges = true;
            return remote;
        }
        if (answered && head.status == 200) {
            char* end = nullptr;
            remote.total = std::strtoull(head.contentLength.c_str(), &end, 10);
            if (head.contentLength.empty() || *end != '\0')
                throw HttpRequestException("The server does not say how large the file is.");
            return remote;
        }
        const bool transient = answered ? IsTransientStatus(head.status) : IsTransient(code);
        if (!transient || tries >= configuration_.MaxTryAgainOnFailure) {
            if (answered)
                throw HttpRequestException(StatusMessage(head.status));
            ThrowForCurl(easy.get(), code, error);
        }
        watch.Check();
        SleepUnlessCancelled(RetryDelay(tries + 1), token_);
    }
}

// Refuses a download that the disk cannot hold, before anything is created for it.
void SegmentedTransfer::CheckDiskSpace(const RemoteFile& remote) const {
    const std::uint64_t needed = PartialFile::SpaceStillNeeded(partialPath_, remote.total, remote.Validator());
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(partialPath_).parent_path();
    while (!folder.empty() && !std::filesystem::exists(folder, error))
        folder = folder.parent_path();  // the folder itself is made later, with the file
    if (folder.empty())
        folder = ".";
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        ThrowFileError("Cannot read the free space of", folder.string(), errno);
    const std::uint64_t available = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (available < needed)
        throw IOException("There is not enough space on the disk: the download needs " + std::to_string(needed) +
                          " more bytes, " + std::to_string(available) + " are free.");
}

void SegmentedTransfer::Run() {
    try {
        SpeedWatch watch(configuration_);
        // With MaxTryAgainOnFailure at 3, the fourth change ends the download. A restart probes
        // again, so the next pass works with the new size and validators.
        for (int restarts = 0;; ++restarts) {
            try {
                RunOnce(watch);
                return;
            } catch (const FileChanged&) {
                // Counts as one retry: a server whose file keeps changing ends the download.
                if (restarts >= configuration_.MaxTryAgainOnFailure)
                    throw HttpRequestException("The file kept changing on the server during the download.");
            }
        }
    } catch (const Tasks::OperationCanceledException&) {
        // A cancelled download keeps its partial file, whatever
        // ClearPackageOnCompletionWithFailure says.
        throw;
    } catch (...) {
        // Unwinding has already destroyed RunOnce's PartialFile, so its destructor cannot act
        // after the unlink. The result of unlink is ignored, and the first exception goes on to
        // the caller.
        if (configuration_.ClearPackageOnCompletionWithFailure)
            ::unlink(partialPath_.c_str());
        throw;
    }
}

void SegmentedTransfer::RunOnce(SpeedWatch& watch) {
    const Clock::time_point started = Clock::now();
    const RemoteFile remote = ProbeServer(watch);
    // A file that names no version comes in one answer, which is one version, and bytes of
    // an earlier run (perhaps of another version) are never kept.
    const bool ranges = remote.ranges && remote.Versioned();
    const int chunkCount = ranges && configuration_.ParallelDownload ? configuration_.ChunkCount : 1;
    if (configuration_.CheckDiskSizeBeforeDownload)
        CheckDiskSpace(remote);
    PartialFile file(partialPath_, remote.total, remote.Validator(), chunkCount,
                     configuration_.ResumeDownload && remote.Versioned());
    if (!ranges && file.BytesStillNeeded() > 0 && (file.Received() > 0 || file.Chunks().size() > 1))
        file.StartOverAsOneRange();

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
        args.AverageBytesPerSecondSpeed =
            seconds > 0 && file.Received() >= resumed ? double(file.Received() - resumed) / seconds : 0;
        progress_(args);
    };
    try {
        FetchRanges(file, remote, ranges, watch, report);
    } catch (const RangesIgnored&) {
        if (configuration_.CheckDiskSizeBeforeDownload)
            CheckDiskSpace(remote);
        file.StartOverAsOneRange();
        FetchRanges(file, remote, false, watch, report);
    }
    report(true);
    file.Commit(targetPath_);
}

template <typename Report>
void SegmentedTransfer::FetchRanges(PartialFile& file, const RemoteFile& remote, bool ranges, SpeedWatch& watch,
                                    Report& report) {
    const RequestConfiguration& limits = configuration_.RequestConfiguration;
    const std::string ifRange = remote.IfRange();
    MultiTransfer transfer;
    for (std::size_t i = 0; i < file.Chunks().size(); ++i) {
        if (file.Chunks()[i].Remaining() == 0)
            continue;
        auto request = std::make_unique<RangeRequest>();
        request->chunk = i;
        request->file = &file;
        request->remote = &remote;
        request->watch = &watch;
        request->ranges = ranges;
        request->easy = Curl::MakeEasy();
        CURL* easy = request->easy.get();
        Configure(easy, remote.url, configuration_, request->error);
        // A server whose file has changed answers with the whole new file instead of the range.
        if (ranges && !ifRange.empty()) {
            request->headers.reset(curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str()));
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers.get());
        }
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
        if (request.verdict == RangeRequest::Verdict::Changed)
            throw FileChanged{};
        if (request.verdict == RangeRequest::Verdict::Ignored)
            throw RangesIgnored{};
        if (code == CURLE_OK && file.Chunks()[request.chunk].Remaining() == 0) {
            request.finished = true;
            --unfinished;
            return;
        }
        // Anything else is a break in the transfer: a status worth another try, a dropped,
        // slow or stalled connection, or a body that ended early.
        const bool retryStatus = request.verdict == RangeRequest::Verdict::Retry;
        if (!retryStatus && code != CURLE_OK && !IsTransient(code))
            ThrowForCurl(request.easy.get(), code, request.error);
        if (++request.tries > configuration_.MaxTryAgainOnFailure) {
            if (retryStatus)
                throw HttpRequestException(StatusMessage(request.head.status));
            if (code != CURLE_OK)
                ThrowForCurl(request.easy.get(), code, request.error);
            throw HttpRequestException("The server keeps ending the response early.");
        }
        if (!ranges)
            file.Restart(request.chunk);
        request.due = Clock::now() + RetryDelay(request.tries);
    };
    const auto timedOut = [&](RangeRequest& request, const std::string& why) {
        std::snprintf(request.error, sizeof request.error, "%s", why.c_str());
        ended(request, CURLE_OPERATION_TIMEDOUT);
    };
    const double minimumWindowBytes =
        static_cast<double>(limits.MinimumBytesPerSecond) * std::chrono::duration<double>(limits.LowSpeedTime).count();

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
            if (request->active && request->verdict == RangeRequest::Verdict::Undecided &&
                now - request->started > limits.HeaderTimeout) {
                timedOut(*request, "no complete response head within " + std::to_string(limits.HeaderTimeout.count()) +
                                       " ms");
            } else if (request->active && request->verdict == RangeRequest::Verdict::Body &&
                       limits.MinimumBytesPerSecond > 0 && now - request->windowStart >= limits.LowSpeedTime) {
                if (static_cast<double>(request->windowBytes) < minimumWindowBytes)
                    timedOut(*request, "fewer than " + std::to_string(limits.MinimumBytesPerSecond) +
                                           " bytes per second for " + std::to_string(limits.LowSpeedTime.count()) +
                                           " ms");
                request->windowStart = now;
                request->windowBytes = 0;
            }
            if (!request->active && !request->finished && request->due <= now)
                transfer.Start(*request);
        }
        watch.Check();
        report(false);
        curl_multi_poll(transfer.multi, nullptr, 0, 50, nullptr);
    }
    file.Record();
}

}  // namespace TessalineQuillmere::Downloader
