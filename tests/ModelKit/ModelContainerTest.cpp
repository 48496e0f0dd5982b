/*
 * Seals a small file into an encrypted container, decrypts it into a private temporary file
 * through a descriptor, and checks the bytes, the status and the progress reports. Damaged
 * variants of the container show which status each kind of fault gives. The later tests go through
 * the model loader instead, where a failure at either stage, decryption or loading, shows up as a
 * null model. Progress callbacks serve both levels: they receive a rising fraction and stop the
 * work by returning false.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QFile>

#include "ModelKit/EncryptedModelFile.h"
#include "ModelKit/LM.h"
#include "ModelKit/PrivateTempFile.h"
#include "ModelKit/TinyModelFiles.h"

using namespace TessalineQuillmere::ModelKit;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Returns void because gtest's fatal assertions need that in the function using them. The file
// closes when it goes out of scope, so its buffered bytes are written before a caller reads the
// path again.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Rewinds first, since writing through the same descriptor leaves its offset behind the data. The
// loop ends on end of file and on a read error alike, so an error gives shorter bytes.
QByteArray ReadDescriptor(int fd) {
    QByteArray bytes;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

// The kernel's cachestat(2) (Linux 6.5), which the system headers may not know yet.
struct PageCacheCounts {
    // The kernel fills these by position, so their order and width must match its own structure.
    // The values count pages, not bytes.
    std::uint64_t cached = 0, dirty = 0, writeback = 0, evicted = 0, recentlyEvicted = 0;
};

bool CountPageCache(int fd, PageCacheCounts* counts) {
    constexpr long kCachestat = 451;
    // Offset and length; a length of zero means up to the end of the file. The call fails on
    // kernels without it, and the caller then skips its test.
    const std::uint64_t wholeFile[2] = {0, 0};
    return ::syscall(kCachestat, fd, wholeFile, counts, 0) == 0;
}

// gtest makes a new fixture for each test, so a test may overwrite the plain or sealed file
// without disturbing another.
class ModelContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = tq::test::MakeTempDir(QStringLiteral("container"));
        plain_ = folder_ + "/plain.bin";
        sealed_ = folder_ + "/sealed.tqm";
        // Three whole chunks and a short one, so chunk order and the tail both matter.
        QByteArray bytes;
        // 12411 bytes in all. Sealed in chunks of 4096, they become a 40-byte header, three chunks
        // of 4096 + 16 bytes and a last one of 123 + 16, 12515 bytes together. The offsets in the
        // damage cases below rest on these sizes.
        for (int i = 0; i < 3 * 4096 + 123; ++i)
            bytes.append(char((i * 131 + 7) & 0xFF));
        WriteAll(plain_, bytes);
        EncryptModelFile(plain_, sealed_, QStringLiteral("right key"), 4096);
    }

    // The target lives only as long as this call, so its content has to be copied out before
    // returning.
    DecryptStatus Decrypt(const QString& path, const QString& key, QByteArray* out = nullptr) {
        PrivateTempFile target;
        const DecryptStatus status = DecryptModelFile(path, key, target.Descriptor());
        if (out)
            *out = ReadDescriptor(target.Descriptor());
        return status;
    }

    QString folder_, plain_, sealed_;
};

TEST_F(ModelContainerTest, RoundTripGivesTheExactBytesAndReportsProgressUpToOne) {
    PrivateTempFile target;
    std::vector<double> reported;
    ASSERT_EQ(DecryptModelFile(sealed_, QStringLiteral("right key"), target.Descriptor(),
                               [&](double fraction) {
                                   reported.push_back(fraction);
                                   return true;
                               }),
              DecryptStatus::Ok);
    EXPECT_EQ(ReadDescriptor(target.Descriptor()), ReadAll(plain_));
    ASSERT_FALSE(reported.empty());
    // Sorted still permits repeated values; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_DOUBLE_EQ(reported.front(), 0.0);
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);
}

// Left dirty, the decrypted copy is flushed by the kernel later in one burst, while the
// model decodes.
TEST_F(ModelContainerTest, TheDecryptedCopyIsOnDiskWhenDecryptionEnds) {
    PrivateTempFile target;
    struct statfs fileSystem {};
    PageCacheCounts counts;
    if (::fstatfs(target.Descriptor(), &fileSystem) != 0 || fileSystem.f_type == TMPFS_MAGIC ||
        !CountPageCache(target.Descriptor(), &counts))
        GTEST_SKIP() << "the temp folder is in memory, or the kernel cannot count a file's page cache";
    // 40 MiB, with a counter in every 512th byte that wraps after 256 steps, so the content is not
    // uniform.
    QByteArray bytes(40 << 20, '\0');  // more than the writing runs ahead of the disk
    for (qsizetype i = 0; i < bytes.size(); i += 512)
        bytes[i] = char(i >> 9);
    WriteAll(plain_, bytes);
    EncryptModelFile(plain_, sealed_, QStringLiteral("right key"));
    ASSERT_EQ(DecryptModelFile(sealed_, QStringLiteral("right key"), target.Descriptor()), DecryptStatus::Ok);
    ASSERT_TRUE(CountPageCache(target.Descriptor(), &counts));
    // Without cached pages the two zero checks below would pass while proving nothing.
    EXPECT_GT(counts.cached, 0u);
    EXPECT_EQ(counts.dirty, 0u);
    EXPECT_EQ(counts.writeback, 0u);
}

TEST_F(ModelContainerTest, RejectsEveryFileItCannotAuthenticate) {
    const QByteArray sealed = ReadAll(sealed_);
    // Each call starts from a new copy of the intact container, so damage never adds up between
    // cases. The files are written while the table is being built, before the loop opens them.
    auto variant = [&](const char* name, auto change) {
        QByteArray bytes = sealed;
        change(bytes);
        const QString path = folder_ + '/' + name;
        WriteAll(path, bytes);
        return path;
    };
    struct Case {
        const char* what;
        QString path;
        QString key;
        DecryptStatus expected;
    };
    const QString key = QStringLiteral("right key");
    // Wrong lengths, a plain file and a changed chunk size must be told from the structure as
    // NotAContainer. A wrong key, or changed content at an unchanged length, must give Rejected.
    // The flipped cipher byte, for instance, is at 40 + 4096 + 16 + 9 = 4161, inside the second
    // chunk.
    const Case cases[] = {
        {"wrong key", sealed_, QStringLiteral("wrong key"), DecryptStatus::Rejected},
        {"empty key", sealed_, QString(), DecryptStatus::Rejected},
        {"missing file", folder_ + "/none.tqm", key, DecryptStatus::CannotOpen},
        {"plain file", plain_, key, DecryptStatus::NotAContainer},
        {"truncated inside a chunk", variant("cut1", [](QByteArray& b) { b.chop(5); }), key,
         DecryptStatus::NotAContainer},
        {"last chunk missing", variant("cut2", [](QByteArray& b) { b.chop(123 + 16); }), key,
         DecryptStatus::NotAContainer},
        {"bytes appended", variant("long", [](QByteArray& b) { b.append("xx"); }), key, DecryptStatus::NotAContainer},
        {"cipher byte flipped", variant("flip", [](QByteArray& b) { b[40 + 4096 + 16 + 9] ^= 1; }), key,
         DecryptStatus::Rejected},
        {"tag byte flipped", variant("tag", [](QByteArray& b) { b[b.size() - 1] ^= 0x80; }), key,
         DecryptStatus::Rejected},
        {"salt changed", variant("salt", [](QByteArray& b) { b[30] ^= 1; }), key, DecryptStatus::Rejected},
        {"chunks swapped", variant("swap", [](QByteArray& b) {
             // Whole chunks move together with their tags, so the length stays right and each tag
             // still follows its own data; only the position is wrong.
             const QByteArray first = b.mid(40, 4096 + 16);
             b.replace(40, 4096 + 16, b.mid(40 + 4096 + 16, 4096 + 16));
             b.replace(40 + 4096 + 16, 4096 + 16, first);
         }), key, DecryptStatus::Rejected},
        {"chunk size changed", variant("size", [](QByteArray& b) { b[13] = 0x20; }), key,
         DecryptStatus::NotAContainer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decrypt(c.path, c.key), c.expected) << c.what;
}

TEST_F(ModelContainerTest, StopAnswerAbortsDecryption) {
    PrivateTempFile target;
    // The first report makes this 1 and lets the work go on, the second makes it 2 and stops it. A
    // final count of 2 also proves that nothing is reported after the refusal.
    int calls = 0;
    EXPECT_EQ(DecryptModelFile(sealed_, QStringLiteral("right key"), target.Descriptor(),
                               [&](double) { return ++calls < 2; }),
              DecryptStatus::Aborted);
    EXPECT_EQ(calls, 2);
}

TEST(LoadEncryptedTest, LoadsThePackedTinyModelWithProgressFromZeroToOne) {
    std::vector<float> reported;
    // Decryption and loading share one callback, so the fraction must not fall back when the first
    // stage hands over to the second.
    auto model = LM::LoadEncrypted(tq::test::TinyPackedModelPath(), EncryptionScheme::ChunkedAesGcm,
                                   tq::test::TinyModelKey(), [&](float p) {
                                       reported.push_back(p);
                                       return true;
                                   });
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->ContextSize(), 512);
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_FLOAT_EQ(reported.front(), 0.0f);
    EXPECT_FLOAT_EQ(reported.back(), 1.0f);
}

TEST(LoadEncryptedTest, ReturnsNoModelForABadFileAKeyOrAStop) {
    const QString folder = tq::test::MakeTempDir(QStringLiteral("load"));
    QByteArray damaged = ReadAll(tq::test::TinyPackedModelPath());
    // Flips a single bit in the middle and keeps the length, unlike the truncated file below,
    // which loses its last 1000 bytes.
    damaged[damaged.size() / 2] ^= 0x10;
    WriteAll(folder + "/damaged.tqm", damaged);
    QByteArray truncated = ReadAll(tq::test::TinyPackedModelPath());
    truncated.truncate(truncated.size() - 1000);
    WriteAll(folder + "/truncated.tqm", truncated);
    // Authentic but not a model: sealed garbage must still be refused by llama.cpp.
    WriteAll(folder + "/garbage.bin", QByteArray(10000, 'g'));
    EncryptModelFile(folder + "/garbage.bin", folder + "/garbage.tqm", tq::test::TinyModelKey(), 4096);

    const QString key = tq::test::TinyModelKey();
    struct Case {
        const char* what;
        QString path;
        QString key;
        LoadingProgress progress;
    };
    // The two stops differ in where they refuse: one at the first report of 0.25 or more, the
    // other only above 0.5, so a report of exactly 0.5 still continues.
    const Case cases[] = {
        {"wrong key", tq::test::TinyPackedModelPath(), key + "x", {}},
        {"damaged", folder + "/damaged.tqm", key, {}},
        {"truncated", folder + "/truncated.tqm", key, {}},
        {"missing", folder + "/missing.tqm", key, {}},
        {"plain GGUF", tq::test::TinyModelPath(), key, {}},
        {"sealed garbage", folder + "/garbage.tqm", key, {}},
        {"stopped in decryption", tq::test::TinyPackedModelPath(), key, [](float p) { return p < 0.25f; }},
        {"stopped in the load", tq::test::TinyPackedModelPath(), key, [](float p) { return p <= 0.5f; }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LM::LoadEncrypted(c.path, EncryptionScheme::ChunkedAesGcm, c.key, c.progress), nullptr) << c.what;
}

}  // namespace
