#include "Package/ZipArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <zip.h>

#include "Package/PackageError.h"

namespace TessalineQuillmere::Package {

namespace {

// A part larger than this is refused before it is inflated: parsed, it takes about seven
// times its size in memory. The main part of a 5,000-page document is well below it.
constexpr std::uint64_t MaxEntrySize = std::uint64_t(64) << 20;

// A password-protected Word document is not a ZIP package but an OLE compound file whose
// directory names the encrypted package (in UTF-16); a Word 97-2003 document is one too.
constexpr std::string_view CompoundFileSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr char16_t EncryptedPackageStream[] = u"EncryptedPackage";
constexpr std::string_view ZipEntrySignature = "PK\x03\x04";

// As much of the file as telling what it is takes: all of a compound file, the start of
// any other.
QByteArray FileForDiagnosis(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray start = file.read(8);
    return start.startsWith(QByteArray::fromRawData(CompoundFileSignature.data(), CompoundFileSignature.size()))
               ? start + file.read(static_cast<qint64>(MaxEntrySize))
               : start;
}

// What the file is tells why libzip finds no ZIP directory in it.
std::string OpenFailureMessage(int code, const QString& path, const QByteArray& content) {
    const std::string name = QFileInfo(path).fileName().toStdString();
    const std::string_view head(content.constData(), static_cast<size_t>(content.size()));
    if (code == ZIP_ER_NOZIP && head.starts_with(CompoundFileSignature)) {
        const QByteArray stream = QByteArray::fromRawData(reinterpret_cast<const char*>(EncryptedPackageStream),
                                                          sizeof EncryptedPackageStream - sizeof(char16_t));
        if (content.contains(stream))
            return "The file \"" + name + "\" is password-protected and cannot be opened.";
        return "The file \"" + name + "\" is an older Word document (.doc), which is not supported.";
    }
    if (code == ZIP_ER_NOZIP && head.starts_with(ZipEntrySignature))
        code = ZIP_ER_INCONS;  // begins as a ZIP package, but its end (the directory) is missing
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

ZipArchive::ZipArchive(zip* archive, std::unique_ptr<QTemporaryDir> folder)
    : archive_(archive), folder_(std::move(folder)) {}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      folder_(std::move(other.folder_)),
      replacements_(std::move(other.replacements_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        Close();
        archive_ = std::exchange(other.archive_, nullptr);
        folder_ = std::move(other.folder_);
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
    archive_ = nullptr;
    folder_.reset();
}

QString ZipArchive::EditedPath() const {
    return folder_->filePath(QStringLiteral("package.zip"));
}

ZipArchive ZipArchive::OpenReadOnly(const QString& path) {
    if (!QFileInfo(path).isFile())
        throw PackageError(OpenFailureMessage(ZIP_ER_NOENT, path, {}));
    int code = 0;
    zip* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive)
        throw PackageError(OpenFailureMessage(code, path, FileForDiagnosis(path)));
    return ZipArchive(archive, nullptr);
}

ZipArchive ZipArchive::OpenEditable(const QByteArray& bytes, const QString& path) {
    auto folder = std::make_unique<QTemporaryDir>();
    QFile copy(folder->isValid() ? folder->filePath(QStringLiteral("package.zip")) : QString());
    if (!folder->isValid() || !copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() ||
        !copy.flush())
        throw PackageError("The Word document could not be prepared for editing: " +
                           copy.errorString().toStdString());
    copy.close();
    int code = 0;
    zip* archive = zip_open(QFile::encodeName(copy.fileName()).constData(), 0, &code);
    if (!archive)
        throw PackageError(OpenFailureMessage(code, path, bytes));
    return ZipArchive(archive, std::move(folder));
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
    if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        throw PackageError("The Word document is damaged: one of its parts cannot be found.");
    const std::string name = (stat.valid & ZIP_STAT_NAME) ? stat.name : "?";
    if (stat.size > MaxEntrySize)
        throw PackageError("The part \"" + name + "\" of the Word document is larger than " +
                           std::to_string(MaxEntrySize >> 20) + " MB, more than this program reads.");

    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (!file)
        throw PackageError("The part \"" + name + "\" of the Word document cannot be read.");
    // Inflated up to the size the directory gives and one byte more: data that goes on past
    // it (a header that lies about its size) is damage, and is not inflated any further.
    std::string content(stat.size + 1, '\0');
    zip_uint64_t length = 0;
    zip_int64_t count = 0;
    while (length < content.size() &&
           (count = zip_fread(file, content.data() + length, content.size() - length)) > 0)
        length += static_cast<zip_uint64_t>(count);
    zip_fclose(file);
    if (count < 0 || length != stat.size)
        throw PackageError("The part \"" + name + "\" of the Word document is damaged and cannot be read.");
    content.resize(length);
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
    if (!folder_)
        throw PackageError("The Word document was opened read-only.");
    if (zip_close(archive_) != 0) {
        const std::string reason = zip_strerror(archive_);
        throw PackageError("The rewritten Word document could not be written: " + reason);
    }
    archive_ = nullptr;
    replacements_.clear();
    QFile written(EditedPath());
    if (!written.open(QIODevice::ReadOnly))
        throw PackageError("The rewritten Word document could not be assembled: " +
                           written.errorString().toStdString());
    QByteArray bytes = written.readAll();
    if (written.error() != QFileDevice::NoError)
        throw PackageError("The rewritten Word document could not be assembled: " +
                           written.errorString().toStdString());
    written.close();
    folder_.reset();
    return bytes;
}

}  // namespace TessalineQuillmere::Package
