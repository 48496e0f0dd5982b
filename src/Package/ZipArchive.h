#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

class QTemporaryDir;
struct zip;

namespace TessalineQuillmere::Package {

// A ZIP archive read through libzip. Entry names are only ever keys into the archive,
// never paths on disk. Failures throw PackageError with a message for the user.
class ZipArchive {
public:
    // Opens a file for reading; the file itself is never written.
    static ZipArchive OpenReadOnly(const QString& path);
    // Opens a copy of an archive that may be edited; Finish gives the edited bytes. The
    // path only names the file in failure messages.
    static ZipArchive OpenEditable(const QByteArray& bytes, const QString& path);

    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // The entry with this name, compared without regard to ASCII case as package part
    // names are.
    std::optional<std::uint64_t> Locate(std::string_view name) const;
    std::string Read(std::uint64_t index) const;
    // New content for an entry; it keeps its place in the archive.
    void Replace(std::uint64_t index, std::string content);
    // Writes the edits (entries not replaced are copied as they are, still compressed)
    // and returns the whole archive. The archive is closed afterwards.
    QByteArray Finish();

private:
    ZipArchive(zip* archive, std::unique_ptr<QTemporaryDir> folder);
    QString EditedPath() const;
    void Close();

    zip* archive_ = nullptr;
    // An editable archive is a file of its own in a private folder: libzip writes it there
    // the way it writes any archive on disk, and never touches memory of ours.
    std::unique_ptr<QTemporaryDir> folder_;
    std::list<std::string> replacements_;  // must outlive the archive that reads them
};

}  // namespace TessalineQuillmere::Package
