#include "Package/ZipArchive.h"

#include <QFile>
#include <QFileInfo>
#include <zip.h>

#include "Package/PackageError.h"

namespace TessalineQuillmere::Package {

namespace {

// Parts larger than this are refused rather than inflated into memory.
constexpr std::uint64_t MaxEntrySize = std::uint64_t(1) << 30;

std::string OpenFailureMessage(int code, const QString& path) {
    const std::string name = QFileInfo(path).fileName().toStdString();
    switch (code) {
    case ZIP_ER_NOENT:
        return "The file \"" + name + "\" does not exist.";
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
        return "The file \"" + name + "\" cannot be read.";
    case ZIP_ER_NOZIP:
        return "The file \"" + name + "\" is not a Word document (it is not a ZIP package).";
    case ZIP_ER_INCONS:
        return "The file \"" + name + "\" is damaged (its ZIP structure is inconsistent or truncated).";
    default: {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string message = "The file \"" + name + "\" cannot be opened: " + zip_error_strerror(&error) + ".";
        zip_error_fini(&error);
        return message;
    }
    }
}

}  // namespace

ZipArchive::ZipArchive(zip* archive, zip_source* source, QByteArray bytes)
    : archive_(archive), source_(source), bytes_(std::move(bytes)) {}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      source_(std::exchange(other.source_, nullptr)),
      bytes_(std::move(other.bytes_)),
      replacements_(std::move(other.replacements_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        Close();
        archive_ = std::exchange(other.archive_, nullptr);
        source_ = std::exchange(other.source_, nullptr);
        bytes_ = std::move(other.bytes_);
        replacements_ = std::move(other.replacements_);
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    Close();
}

void ZipArchive::Close() {
    if (archive_)
        zip_discard(archive_);
    if (source_)
        zip_source_free(source_);
    archive_ = nullptr;
    source_ = nullptr;
}

ZipArchive ZipArchive::OpenReadOnly(const QString& path) {
    if (!QFileInfo(path).isFile())
        throw PackageError(OpenFailureMessage(ZIP_ER_NOENT, path));
    int code = 0;
    zip* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive)
        throw PackageError(OpenFailureMessage(code, path));
    return ZipArchive(archive, nullptr, {});
}

ZipArchive ZipArchive::OpenEditable(QByteArray bytes, const QString& path) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source* source = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw PackageError("The Word document could not be prepared for editing.");
    }
    zip* archive = zip_open_from_source(source, 0, &error);
    if (!archive) {
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        throw PackageError(OpenFailureMessage(code, path));
    }
    zip_error_fini(&error);
    // Kept past zip_close so that the written archive can be read back from it.
    zip_source_keep(source);
    return ZipArchive(archive, source, std::move(bytes));
}

std::optional<std::uint64_t> ZipArchive::Locate(std::string_view name) const {
    const std::string key(name);
    zip_int64_t index = zip_name_locate(archive_, key.c_str(), 0);
    if (index < 0)
        index = zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE);
    if (index < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

std::string ZipArchive::Read(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0)
        throw PackageError("The Word document is damaged: one of its parts cannot be found.");
    const std::string name = (stat.valid & ZIP_STAT_NAME) ? stat.name : "?";
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > MaxEntrySize)
        throw PackageError("The part \"" + name + "\" of the Word document is too large to be read.");

    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (!file)
        throw PackageError("The part \"" + name + "\" of the Word document cannot be read.");
    std::string content;
    if (stat.valid & ZIP_STAT_SIZE)
        content.reserve(stat.size);
    char buffer[64 * 1024];
    zip_int64_t count = 0;
    while ((count = zip_fread(file, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<size_t>(count));
        if (content.size() > MaxEntrySize)
            break;
    }
    const bool failed = count < 0 || content.size() > MaxEntrySize;
    zip_fclose(file);
    if (failed)
        throw PackageError("The part \"" + name + "\" of the Word document is damaged and cannot be read.");
    return content;
}

void ZipArchive::Replace(std::uint64_t index, std::string content) {
    std::string& kept = replacements_.emplace_back(std::move(content));
    zip_source* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (!source || zip_file_replace(archive_, index, source, 0) != 0) {
        if (source)
            zip_source_free(source);
        throw PackageError(std::string("A part of the Word document could not be replaced: ") +
                           zip_strerror(archive_));
    }
    // Deflated at the fastest level: a rewritten part is written at every save, and the
    // highest level costs several times the time for a few percent of size. The method
    // is given as "default" because libzip drops the level when it names the method the
    // entry already had.
    if (zip_set_file_compression(archive_, index, ZIP_CM_DEFAULT, 1) != 0)
        throw PackageError(std::string("A part of the Word document could not be replaced: ") +
                           zip_strerror(archive_));
}

QByteArray ZipArchive::Finish() {
    if (!source_)
        throw PackageError("The Word document was opened read-only.");
    if (zip_close(archive_) != 0) {
        const std::string reason = zip_strerror(archive_);
        throw PackageError("The rewritten Word document could not be written: " + reason);
    }
    archive_ = nullptr;

    QByteArray written;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_open(source_) != 0 || zip_source_stat(source_, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        throw PackageError("The rewritten Word document could not be assembled.");
    written.resize(static_cast<qsizetype>(stat.size));
    const zip_int64_t read = zip_source_read(source_, written.data(), stat.size);
    zip_source_close(source_);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
        throw PackageError("The rewritten Word document could not be assembled.");
    replacements_.clear();
    return written;
}

}  // namespace TessalineQuillmere::Package
