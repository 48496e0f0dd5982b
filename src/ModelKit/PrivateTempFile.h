#pragma once

#include <QString>

namespace TessalineQuillmere::ModelKit {

// A temporary file that has no name in any folder from the start: only this process can
// reach it, through its descriptor or ProcPath(), and the system reclaims it when the
// descriptor is closed and the last mapping of it is gone, even after a crash.
class PrivateTempFile {
public:
    PrivateTempFile();  // throws std::runtime_error when no such file can be made
    ~PrivateTempFile();
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    int Descriptor() const { return fd_; }
    // A path that opens this very file ("/proc/self/fd/N"), for libraries that want one.
    QString ProcPath() const;

private:
    int fd_ = -1;
};

}  // namespace TessalineQuillmere::ModelKit
