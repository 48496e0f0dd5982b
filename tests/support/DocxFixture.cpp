/*
 * Builds small .docx packages in memory and moves them, or plain files, to and from disk. Part
 * texts are joined as raw strings into an ordered list of entries, which libzip then stores as an
 * archive; reading turns an archive back into the same kind of list. No state is kept between
 * calls. Failures to open a file, to add an entry or to finish an archive are thrown as
 * std::runtime_error.
 */
#include "support/DocxFixture.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <zip.h>

#include "support/TestSupport.h"

namespace tq::test::docx {

std::string Document(const std::string& bodyXml, const std::string& prefix) {
    const std::string p = prefix.empty() ? "" : prefix + ":";
    const std::string xmlns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + p + "document " + xmlns + "=\"" + W +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><" + p + "body>" +
           bodyXml + "</" + p + "body></" + p + "document>";
}

std::string Styles(const std::string& stylesXml) {
    // The std::string comes first because W is a plain pointer, and a literal cannot be added to
    // it.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles xmlns:w=\"") + W +
           "\">" + stylesXml + "</w:styles>";
}

Entries Minimal(const std::string& documentXml, const Options& options) {
    const std::string main = options.mainPart;
    const size_t slash = main.rfind('/');
    // For "word/document.xml" this gives the folder "word/" and the file "document.xml"; a name
    // without a slash gets an empty folder, and its parts land at the package root.
    const std::string folder = slash == std::string::npos ? "" : main.substr(0, slash + 1);
    const std::string file = main.substr(folder.size());

    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/" + main + "\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>";
    if (!options.styles.empty())
        types += "<Override PartName=\"/" + folder + "styles.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>";
    types += "</Types>";

    // This target is resolved from the package root, so it takes the full part name, whereas the
    // styles target below is relative to the main part's folder.
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"" + main + "\"/></Relationships>";
    std::string mainRels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    if (!options.styles.empty())
        mainRels += "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships/styles\" Target=\"styles.xml\"/>";
    mainRels += "</Relationships>";

    Entries entries = {{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {main, documentXml}};
    if (!options.styles.empty())
        entries.push_back({folder + "styles.xml", options.styles});
    // The relationships part is named after its source part, here "word/_rels/document.xml.rels".
    // It is written even without styles, then holding no relationships.
    entries.push_back({folder + "_rels/" + file + ".rels", mainRels});
    return entries;
}

QString Write(const QString& path, const Entries& entries) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create fixture");
    for (const Entry& entry : entries) {
        // The final 0 leaves ownership with the caller: libzip reads these bytes only in
        // zip_close, so the entries must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        // Without an overwrite flag, a second entry of the same name is refused and ends in the
        // exception.
        if (zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("cannot add fixture entry");
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write fixture");
    return path;
}

QString WriteDocument(const std::string& documentXml, const Options& options) {
    return Write(MakeTempDir("docx") + "/fixture.docx", Minimal(documentXml, options));
}

Entries Read(const QString& path) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        throw std::runtime_error("cannot open package");
    Entries entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        entries.push_back({stat.name, content});
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return entries;
}

std::string ReadEntry(const QString& path, const std::string& name) {
    // Unpacks the whole archive on each call and returns the first match.
    for (const Entry& entry : Read(path)) {
        if (entry.name == name)
            return entry.content;
    }
    throw std::runtime_error("no entry " + name);
}

std::string ReadFile(const QString& path) {
    QFile file(path);
    // Opened without the Text flag, so line endings come back byte for byte.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read file");
    return file.readAll().toStdString();
}

void WriteFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write file");
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

}  // namespace tq::test::docx
