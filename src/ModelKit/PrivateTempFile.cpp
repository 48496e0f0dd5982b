/*
 * Opens an unnamed file in the temp folder and owns its descriptor until the destructor closes it;
 * where that kind of open fails, a named file that loses its name at once takes its place.
 */
#include "ModelKit/PrivateTempFile.h"

#include <stdexcept>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

namespace TessalineQuillmere::ModelKit {

PrivateTempFile::PrivateTempFile() {
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd_ < 0) {
        // File systems without O_TMPFILE: a private named file, unlinked at once.
        QByteArray pattern = folder + "/tq-model-XXXXXX";
        // mkostemp writes the chosen name over the X's in `pattern`, so the unlink below gets the
        // real name.
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0)
            ::unlink(pattern.constData());
    }
    if (fd_ < 0)
        throw std::runtime_error("Cannot create a temporary file in " + folder.toStdString());
}

PrivateTempFile::~PrivateTempFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

QString PrivateTempFile::ProcPath() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_); }

}  // namespace TessalineQuillmere::ModelKit
