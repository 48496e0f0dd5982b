/*
 * Drives the uploader control through its asynchronous accept call, synthetic drag and drop
 * events, mouse clicks and a real file dialog, then checks the state, texts, signals and bindings
 * that result. Tests that need files write real ones into a temporary directory, so size and
 * folder checks meet something on disk. The file picker is static and shared by all uploaders,
 * which is why teardown resets it. The last test covers the static formatting helpers and needs no
 * widget.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "Controls/FileUploader/FileUploader.h"
#include "UiKit/Mvvm/Binding.h"
#include "UiKit/Mvvm/RelayCommand.h"
#include "support/Await.h"
#include "support/TestSupport.h"

using TessalineQuillmere::Controls::FileUploader;
using namespace TessalineQuillmere::UiKit;

namespace {

class FileUploaderTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = tq::test::MakeTempDir("uploader"); }
    // A picker set by a test can capture that test's locals by reference. It would outlive them in
    // the static slot, so it is taken out after each test.
    void TearDown() override { FileUploader::SetFilePicker({}); }

    // Writes a file of exactly the given size and returns its local URL. The QFile closes when it
    // goes out of scope, so the bytes are on disk before the caller uses the URL. Asking for the
    // same name again truncates the earlier file.
    QUrl File(const QString& name, int bytes = 10) {
        const QString path = QDir(folder_).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
        return QUrl::fromLocalFile(path);
    }
    // mkpath also succeeds when the folder is already there, so a test may ask for the same folder
    // twice.
    QUrl Folder(const QString& name) {
        QDir(folder_).mkpath(name);
        return QUrl::fromLocalFile(QDir(folder_).filePath(name));
    }
    // Waits for the task to finish, so the assertions after it see the final state.
    static void Accept(FileUploader& uploader, const QUrl& file) { tq::test::Await(uploader.AcceptFileAsync(file)); }

    // Sends an enter event and no leave, so the control stays in whatever state the enter put it.
    // True means that the control accepted the drag and as a copy.
    static bool Drag(FileUploader& uploader, QMimeData& data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&uploader, &enter);
        return enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    }
    // A widget gets a drop only after it has taken the enter event, so the enter has to be sent
    // first. sendEvent runs the handler before it returns, so the local mime data lives long
    // enough for both events.
    static void Drop(FileUploader& uploader, const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        Drag(uploader, data);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&uploader, &drop);
    }

    QString folder_;
};

}  // namespace

// The rows also pin down how the list is read: "docx, .pdf txt" shows that commas and blanks
// separate entries and that the leading dot is optional, while a list of blanks lets every type
// through. A name without a dot is rejected with nothing after the colon.
TEST_F(FileUploaderTest, ChecksTheExtensionIgnoringCase) {
    struct Case {
        const char* allowed;
        const char* name;
        const char* error;  // null when accepted
    };
    const Case cases[] = {
        {".docx;", "Report.DOCX", nullptr},
        {".docx;", "notes.txt", "Unsupported file type: .txt"},
        {".docx;", "README", "Unsupported file type: "},
        {"docx, .pdf txt", "paper.pdf", nullptr},
        {"  ", "anything.bin", nullptr},
    };
    for (const Case& c : cases) {
        // A new control for each row keeps the file or error of the previous row out of this one.
        FileUploader uploader;
        uploader.SetAllowedExtensions(c.allowed);
        QSignalSpy rejected(&uploader, &FileUploader::FileRejected);
        Accept(uploader, File(c.name));
        if (c.error) {
            EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Error) << c.name;
            EXPECT_EQ(uploader.SecondaryText(), c.error);
            EXPECT_EQ(uploader.PrimaryText(), "Selection failed");
            EXPECT_EQ(rejected.size(), 1);
            EXPECT_FALSE(uploader.HasFile());
        } else {
            EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Selected) << c.name;
            EXPECT_EQ(uploader.FileName(), c.name);
        }
    }
}

TEST_F(FileUploaderTest, SizeLimitIsInclusiveAndZeroMeansNone) {
    FileUploader uploader;
    // No limit has been set yet, so 5000 bytes pass under the one the control starts with.
    Accept(uploader, File("big.docx", 5000));
    EXPECT_TRUE(uploader.HasFile());

    uploader.SetMaxFileSizeBytes(1024);
    Accept(uploader, File("exact.docx", 1024));
    EXPECT_TRUE(uploader.HasFile());
    // One byte over is enough to be rejected, and the rejection also drops exact.docx, which was
    // selected until now.
    Accept(uploader, File("over.docx", 1025));
    EXPECT_FALSE(uploader.HasFile());
    EXPECT_EQ(uploader.ErrorMessage(), "File is too large. The maximum allowed size is 1 KB");
}

TEST_F(FileUploaderTest, AcceptingPublishesTheFileBeforeRunningTheCommand) {
    FileUploader uploader;
    uploader.SetAllowedExtensions(".docx;");
    // The command copies the control's properties at the moment it runs. Were it run before the
    // file is stored, these would stay empty and false although the final state looks right.
    QString pathSeenByCommand;
    bool hasFileSeenByCommand = false;
    QVariant parameter;
    // Captured by reference, so changing it later makes the same command refuse to execute.
    bool allowed = true;
    RelayCommand upload(
        [&] {
            pathSeenByCommand = uploader.SelectedFilePath();
            hasFileSeenByCommand = uploader.HasFile();
        },
        [&] { return allowed; });
    uploader.SetUploadCommand(&upload);
    QSignalSpy selected(&uploader, &FileUploader::FileSelected);

    const QUrl file = File("Report.docx");
    Accept(uploader, file);
    EXPECT_EQ(pathSeenByCommand, file.toLocalFile());
    EXPECT_TRUE(hasFileSeenByCommand);
    EXPECT_EQ(selected.size(), 1);
    EXPECT_EQ(uploader.SelectedFile(), file);
    EXPECT_EQ(uploader.IconText(), "✅");
    EXPECT_EQ(uploader.SecondaryText(), "Click the area to select another file");
    EXPECT_TRUE(uploader.IsClearButtonVisible());

    // A command that cannot execute is not run; the file is still taken.
    allowed = false;
    // Without this the path from the first run would still be there, and an empty string could not
    // prove that the second accept skipped the command.
    pathSeenByCommand.clear();
    Accept(uploader, File("Second.docx"));
    EXPECT_TRUE(pathSeenByCommand.isEmpty());
    EXPECT_TRUE(uploader.SelectedFilePath().endsWith("Second.docx"));
}

TEST_F(FileUploaderTest, OneWayToSourceBindingsCarryPathAndFlagToTheViewModel) {
    class Page : public ObservableObject {
    public:
        // Starts as true, the opposite of an empty uploader. The first expectation below can then
        // hold only if binding copies the current value at once instead of waiting for a change
        // signal.
        TQ_OBSERVABLE_PROPERTY(bool, HasFile, true)
        TQ_OBSERVABLE_PROPERTY(QString, SelectedFilePath)
    } page;
    FileUploader uploader;
    uploader.SetAllowedExtensions(".docx;");
    BindOneWayToSource(page.HasFileProperty(), &uploader, &FileUploader::HasFile, &FileUploader::HasFileChanged);
    BindOneWayToSource(page.SelectedFilePathProperty(), &uploader, &FileUploader::SelectedFilePath,
                       &FileUploader::SelectedFilePathChanged);
    EXPECT_FALSE(page.HasFile());
    const QUrl file = File("a.docx");
    Accept(uploader, file);
    EXPECT_TRUE(page.HasFile());
    EXPECT_EQ(page.SelectedFilePath(), file.toLocalFile());
    Accept(uploader, File("b.txt"));  // rejected: the placeholder comes back
    EXPECT_FALSE(page.HasFile());
    EXPECT_TRUE(page.SelectedFilePath().isNull());
}

TEST_F(FileUploaderTest, DraggingShowsTheDropStateOnlyForFiles) {
    FileUploader uploader;
    QMimeData text;
    text.setText("no file here");
    EXPECT_FALSE(Drag(uploader, text));
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Idle);
    QMimeData link;  // a document link dragged from a browser is no local file
    link.setUrls({QUrl("https://example.com/report.docx")});
    EXPECT_FALSE(Drag(uploader, link));
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Idle);

    QMimeData files;
    // Dragging several files is still accepted; the secondary text tells the user that only one
    // will be taken.
    files.setUrls({File("a.docx"), File("b.docx"), File("c.docx")});
    EXPECT_TRUE(Drag(uploader, files));
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Dragging);
    EXPECT_EQ(uploader.PrimaryText(), "Release to select");
    EXPECT_EQ(uploader.SecondaryText(), "Only one file is accepted");
    QDragLeaveEvent leave;
    // The leave has to follow an accepted enter, since Qt sends it to the widget that took the
    // drag.
    QApplication::sendEvent(&uploader, &leave);
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Idle);
    EXPECT_EQ(uploader.PrimaryText(), "Click or drag a file here");
}

TEST_F(FileUploaderTest, DropTakesTheFirstFileAndIgnoresFolders) {
    FileUploader uploader;
    uploader.SetAllowedExtensions(".docx;");
    // Only the first URL counts, so third.txt does no harm although its type is not allowed.
    Drop(uploader, {File("first.docx"), File("second.docx"), File("third.txt")});
    EXPECT_EQ(uploader.FileName(), "first.docx");

    Drop(uploader, {Folder("folder")});
    EXPECT_EQ(uploader.FileName(), "first.docx");
    // A folder in first place is not skipped in favour of the file behind it: later.docx is not
    // taken and the earlier selection stays.
    Drop(uploader, {Folder("folder"), File("later.docx")});
    EXPECT_EQ(uploader.FileName(), "first.docx");
    Drop(uploader, {QUrl("https://example.com/web.docx")});
    EXPECT_EQ(uploader.FileName(), "first.docx");
    // Drops that are ignored leave neither the drag state nor an error behind.
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Selected);

    // A local file of the wrong type is not ignored like a folder: it is rejected, and that clears
    // the selection.
    Drop(uploader, {File("wrong.txt")});
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Error);
    EXPECT_FALSE(uploader.HasFile());
    EXPECT_TRUE(uploader.FileName().isNull());

    // The error outranks a drag over it.
    QMimeData files;
    files.setUrls({File("x.docx")});
    Drag(uploader, files);
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Error);
}

TEST_F(FileUploaderTest, ClearButtonReturnsToIdleWithoutOpeningThePicker) {
    int pickerCalls = 0;
    QUrl picked = File("picked.docx");
    // The picker is a coroutine that reads its captures through the stored function object, so it
    // must not be replaced while a pick is running. The wait for HasFile below ensures that the
    // first pick is over. Its parameters are taken by value because references could dangle once a
    // coroutine suspends.
    FileUploader::SetFilePicker([&](QWidget*, QString title, QStringList patterns) -> QCoro::Task<QList<QUrl>> {
        ++pickerCalls;
        EXPECT_EQ(title, "Select a file");
        EXPECT_EQ(patterns, QStringList{"*.docx"});
        co_return QList<QUrl>{picked};
    });
    FileUploader uploader;
    uploader.SetAllowedExtensions(".docx;");
    uploader.resize(300, 180);
    uploader.show();
    QTest::mouseClick(&uploader, Qt::LeftButton, {}, QPoint(5, 5));
    // The click only starts the pick; the file arrives later through the event loop.
    EXPECT_TRUE(tq::test::WaitUntil([&] { return uploader.HasFile(); }));
    EXPECT_EQ(pickerCalls, 1);

    QSignalSpy cleared(&uploader, &FileUploader::FileCleared);
    // The button lies on the clickable area. If its click also reached the uploader, the picker
    // count would rise to 2.
    QTest::mouseClick(uploader.ClearButton(), Qt::LeftButton);
    EXPECT_EQ(pickerCalls, 1);
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_FALSE(uploader.HasFile());
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Idle);
    EXPECT_FALSE(uploader.IsClearButtonVisible());

    // A cancelled dialog changes nothing.
    picked = QUrl();
    // An empty list is how a picker reports that the user cancelled.
    FileUploader::SetFilePicker([](QWidget*, QString, QStringList) -> QCoro::Task<QList<QUrl>> { co_return {}; });
    QTest::mouseClick(&uploader, Qt::LeftButton, {}, QPoint(5, 5));
    // No change is expected, so there is no condition to wait for; running the event loop briefly
    // gives the pick time to finish before the state is checked.
    QTest::qWait(5);
    EXPECT_EQ(uploader.CurrentState(), FileUploader::State::Idle);
}

// No picker is installed here, so the click opens the control's own dialog.
TEST_F(FileUploaderTest, TheOpenFileDialogOffersTheAllowedFilesAndHandsOverTheChoice) {
    const QUrl file = File("Chosen.docx");
    FileUploader uploader;
    uploader.SetAllowedExtensions(".docx;");
    uploader.resize(300, 180);
    uploader.show();
    QTest::mouseClick(&uploader, Qt::LeftButton, {}, QPoint(5, 5));
    QFileDialog* dialog = nullptr;
    // The dialog appears asynchronously and the control does not hand it out, so it is looked for
    // among the visible top-level windows. The assertion must be fatal because the pointer is used
    // right after it.
    ASSERT_TRUE(tq::test::WaitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible())
                dialog = d;
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->windowTitle(), "Select a file");
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Allowed files (*.docx)"});
    dialog->selectUrl(file);
    // accept is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_TRUE(tq::test::WaitUntil([&] { return uploader.HasFile(); }));
    EXPECT_EQ(uploader.SelectedFilePath(), file.toLocalFile());
}

TEST_F(FileUploaderTest, ClearingSelectedFileFromOutsideAndIdleTexts) {
    FileUploader uploader;
    uploader.SetIdlePrimaryText("Drop a Word document");
    EXPECT_EQ(uploader.PrimaryText(), "Drop a Word document");
    Accept(uploader, File("a.docx"));
    ASSERT_TRUE(uploader.HasFile());
    // Setting an empty URL works like clearing, and the custom idle text comes back, not the
    // built-in one.
    uploader.SetSelectedFile(QUrl());
    EXPECT_FALSE(uploader.HasFile());
    EXPECT_EQ(uploader.PrimaryText(), "Drop a Word document");
}

TEST_F(FileUploaderTest, SelectedNameIsTruncatedInTheMiddle) {
    FileUploader uploader;
    Accept(uploader, File("abcdefghijklmnopqrstuvwxyz.docx"));
    EXPECT_EQ(uploader.PrimaryText(), "abcdefghij…wxyz.docx");
}

TEST(FileUploaderHelpers, FormatSizeTruncateMiddleAndPatterns) {
    // Units are steps of 1024: 1536 / 1024 gives 1.5 KB, and whole values lose their decimals. GB
    // is the largest unit, so two binary terabytes read 2048 GB.
    const struct {
        qint64 bytes;
        const char* text;
    } sizes[] = {{1023, "1023 B"}, {1536, "1.5 KB"}, {1048576, "1 MB"}, {2199023255552, "2048 GB"}, {0, "0 B"}};
    for (const auto& s : sizes)
        EXPECT_EQ(FileUploader::FormatSize(s.bytes), s.text);
    // The default locale belongs to the whole process, so it must be set back below or later tests
    // would see decimal commas.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(FileUploader::FormatSize(1536), "1,5 KB");
    QLocale::setDefault(QLocale::c());

    // Exactly 20 characters long, so it still fits and comes back unchanged.
    const QString twenty = "abcdefghijklmnop.doc";
    EXPECT_EQ(FileUploader::TruncateMiddle(twenty, 20), twenty);
    // 31 characters cut to 20: the ellipsis takes one, and the other 19 are split into 10 from the
    // start and 9 from the end, which keeps the extension readable.
    const QString result = FileUploader::TruncateMiddle("abcdefghijklmnopqrstuvwxyz.docx", 20);
    EXPECT_EQ(result, "abcdefghij…wxyz.docx");
    EXPECT_EQ(result.size(), 20);
    EXPECT_EQ(FileUploader::TruncateMiddle(QString(), 20), QString());

    EXPECT_EQ(FileUploader::BuildFileTypePatterns(".docx;"), QStringList{"*.docx"});
    // The doubled blank must not produce an empty pattern. The expected list is in parentheses
    // because the macro would otherwise split it at its commas.
    EXPECT_EQ(FileUploader::BuildFileTypePatterns("docx, .pdf  txt"), (QStringList{"*.docx", "*.pdf", "*.txt"}));
    EXPECT_TRUE(FileUploader::BuildFileTypePatterns(" ").isEmpty());
}
