// Local files: only regular files are read, and a save replaces its target
// only when complete, through a temporary file made before anything is read.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "l10n/l10n.h"
#include "serial/local_file.h"

using namespace vyn;
namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own, named after the test, so that files of one test cannot
// disturb another.
class LocalFile : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vyn-local-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that broke off before TearDown may have left files here, and the tests count on
        // names such as "nope.bin" being absent.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream closes at the end of the statement, so the contents are written out
    // before the caller goes on. Binary mode keeps line ends unchanged on Windows.
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // A file that cannot be opened reads as an empty string.
    static std::string text(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(LocalFile, ReadsRegularFilesAndRefusesFoldersMissingAndOversizedOnes) {
    put(dir / "a.bin", "abcdef");
    std::vector<uint8_t> bytes;
    EXPECT_EQ(readLocalFile(dir / "a.bin", bytes), std::nullopt);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdef");

    // The file's 6 bytes exceed the limit of 5. The message gives the limit in megabytes, where 5
    // bytes come out as 0.
    EXPECT_EQ(readLocalFile(dir / "a.bin", bytes, 5), tr("file.tooLarge", {{"max", "0 MB"}}));
    EXPECT_TRUE(bytes.empty()) << "nothing of a refused file is kept";
    EXPECT_EQ(readLocalFile(dir, bytes), tr("file.notRegular", {{"kind", tr("file.kindFolder")}}));
    const std::optional<std::string> missing = readLocalFile(dir / "nope.bin", bytes);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->empty());

    // A missing path is an answer of its own and not a failure, so the reason stays empty for all
    // three kinds.
    std::string why;
    EXPECT_EQ(localNodeKind(dir / "a.bin", why), NodeKind::regular);
    EXPECT_EQ(localNodeKind(dir, why), NodeKind::folder);
    EXPECT_EQ(localNodeKind(dir / "nope.bin", why), NodeKind::missing);
    EXPECT_TRUE(why.empty()) << why;
}

TEST_F(LocalFile, ASaveReplacesTheTargetOnlyWhenCommitted) {
    const fs::path target = dir / "out.bin";
    put(target, "old");
    std::string why;
    {
        // The save lives only in this block. Leaving it without a commit destroys the object,
        // which must remove the ".part" file and not touch the target.
        std::optional<LocalSave> save = LocalSave::begin(target, why);
        ASSERT_TRUE(save) << why;
        EXPECT_TRUE(fs::exists(dir / "out.bin.part")) << "made before anything is read";
    }
    EXPECT_EQ(text(target), "old") << "an abandoned save leaves the target as it was";
    EXPECT_FALSE(fs::exists(dir / "out.bin.part"));

    // A leftover temporary file must neither block a new save nor leak its text into the result.
    put(dir / "out.bin.part", "left by an interrupted save");
    std::optional<LocalSave> save = LocalSave::begin(target, why);
    ASSERT_TRUE(save) << why;
    const std::string fresh = "new contents";
    EXPECT_EQ(save->commit(std::vector<uint8_t>(fresh.begin(), fresh.end())), std::nullopt);
    EXPECT_EQ(text(target), fresh);
    EXPECT_FALSE(fs::exists(dir / "out.bin.part"));
    // The second commit carries no bytes; had it been carried out, the target would now be empty,
    // which the next check rules out.
    EXPECT_NE(save->commit({}), std::nullopt) << "a save commits once";
    EXPECT_EQ(text(target), fresh);
}

TEST_F(LocalFile, ASaveIntoAMissingFolderOrOntoAFolderFailsAtOnceWithTheReason) {
    std::string why;
    // The parent folders are not created on the way; begin returns no save and puts the reason in
    // why.
    EXPECT_FALSE(LocalSave::begin(dir / "no" / "such" / "out.bin", why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(LocalSave::begin(dir, why));
    EXPECT_EQ(why, tr("file.notRegular", {{"kind", tr("file.kindFolder")}}));
}

#ifdef _WIN32
// Device names are no files, whatever folder they seem to lie in.
TEST_F(LocalFile, WindowsDeviceNamesAreRefusedAsDevices) {
    std::vector<uint8_t> bytes;
    const std::string device = tr("file.notRegular", {{"kind", tr("file.kindDevice")}});
    EXPECT_EQ(readLocalFile("NUL", bytes), device);
    std::string why;
    EXPECT_FALSE(LocalSave::begin("NUL", why));
    EXPECT_EQ(why, device);
}
#else
TEST_F(LocalFile, ASaveThroughALinkWritesWhatItNamesAndKeepsTheLink) {
    fs::create_directories(dir / "real");
    // A relative link target counts from the folder of the link, not from the working directory,
    // so this one names dir/real/out.bin. That folder exists already, the file does not.
    fs::create_symlink(fs::path("real") / "out.bin", dir / "link.bin");  // to a file not yet there
    // These two links name each other, so following them never reaches a file; begin has to give
    // up with the system's message for too many links.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    std::string why;
    std::optional<LocalSave> save = LocalSave::begin(dir / "link.bin", why);
    ASSERT_TRUE(save) << why;
    EXPECT_EQ(save->target(), dir / "real" / "out.bin");
    EXPECT_EQ(save->commit({'x'}), std::nullopt);
    // Renaming the temporary file onto the link's own path would put a plain file in its place.
    // The save therefore works on the resolved target.
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(text(dir / "real" / "out.bin"), "x");

    EXPECT_FALSE(LocalSave::begin(dir / "loop-a", why));
    EXPECT_EQ(why, std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}
#endif

}  // namespace
