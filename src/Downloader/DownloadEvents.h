#pragma once

#include <cstdint>
#include <exception>

#include <QMetaType>

namespace TessalineQuillmere::Downloader {

struct DownloadProgressChangedEventArgs {
    double ProgressPercentage = 0;          // 0 to 100
    double AverageBytesPerSecondSpeed = 0;  // over this download so far
    std::int64_t ReceivedBytesSize = 0;     // of the whole file, resumed bytes included
    std::int64_t TotalBytesToReceive = 0;
};

struct AsyncCompletedEventArgs {
    bool Cancelled = false;
    std::exception_ptr Error;  // null on success and on cancellation
};

}  // namespace TessalineQuillmere::Downloader

Q_DECLARE_METATYPE(TessalineQuillmere::Downloader::DownloadProgressChangedEventArgs)
Q_DECLARE_METATYPE(TessalineQuillmere::Downloader::AsyncCompletedEventArgs)
