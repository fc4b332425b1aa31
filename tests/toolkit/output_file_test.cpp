/*
 * Checks on real files that output written through output_open ends in either a complete target or
 * an untouched one. The tests write with stdio to the opened file, then commit or abandon it, and
 * read the result back through the path. Each works in its own scratch folder, where counting the
 * entries reveals a leftover temporary file. Failures are judged by the system's error text inside
 * output_error().
 */
#include "common/output_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "common/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Opening follows symbolic links; a file that cannot be opened reads as empty.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int entries(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// The result of fwrite is not looked at here: a write error has to come out of output_commit.
int write_all(const std::string& path, const std::string& bytes) {
    output_file out;
    if (!output_open(out, path.c_str())) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), out.file);
    return output_commit(out);
}

} // namespace

// Each way a target can stand: the bytes end up where a reader of the path finds them, and
// whatever the path is (a link, a mode) stays what it was.
TEST(OutputFile, a_committed_file_lands_where_the_path_leads) {
    scratch_dir dir("output-file");
    const std::string plain = dir.file("new.bin");
    ASSERT_TRUE(write_all(plain, "fresh"));
    EXPECT_EQ(contents(plain), "fresh");

    // The old text is longer than the new, so a tail left from it would show.
    const std::string old = dir.write("old.bin", std::string("older and longer"));
    // 0640 is neither 0600 nor the 0644 that a umask of 022 gives, so a mode that was not carried
    // over shows.
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    ASSERT_TRUE(write_all(old, "new"));
    EXPECT_EQ(contents(old), "new");
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string link = dir.file("link.bin");
    // The link target is relative and resolves from the link's own folder, not the working
    // directory.
    fs::create_symlink("old.bin", link);
    ASSERT_TRUE(write_all(link, "through the link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contents(old), "through the link");

    const std::string dangling = dir.file("dangling.bin");
    fs::create_symlink("target.bin", dangling);
    ASSERT_TRUE(write_all(dangling, "made the target"));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(contents(dir.file("target.bin")), "made the target");

    // The five are new.bin, old.bin, link.bin, dangling.bin and target.bin.
    EXPECT_EQ(entries(dir.path), 5) << "a temporary file was left behind";
}

TEST(OutputFile, an_abandoned_file_leaves_the_target_as_it_was) {
    scratch_dir dir("output-file");
    const std::string old = dir.write("keep.bin", std::string("kept"));
    output_file out;
    ASSERT_TRUE(output_open(out, old.c_str()));
    std::fputs("half", out.file);
    output_abandon(out);
    EXPECT_EQ(contents(old), "kept");
    EXPECT_EQ(entries(dir.path), 1);
}

// A device is written in place; when it refuses the bytes the failure names the reason and
// the node survives (a copy of the full device, never the real one).
TEST(OutputFile, a_full_device_fails_with_its_reason_and_stays) {
    scratch_dir dir("output-file");
    const std::string full = dir.file("full");
    // Making a device node usually needs privileges, so a refusal skips the test.
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
    EXPECT_FALSE(write_all(full, std::string(1 << 16, 'x')));
    EXPECT_NE(std::string(output_error()).find(std::strerror(ENOSPC)), std::string::npos)
        << output_error();
    struct stat st;
    ASSERT_EQ(stat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(entries(dir.path), 1);
}

// A missing parent folder must give ENOENT, and a folder named as the target itself EISDIR, both
// already at the open.
TEST(OutputFile, a_folder_that_cannot_take_the_file_says_why) {
    scratch_dir dir("output-file");
    output_file out;
    EXPECT_FALSE(output_open(out, dir.file("missing/x.bin").c_str()));
    EXPECT_NE(std::string(output_error()).find(std::strerror(ENOENT)), std::string::npos);
    EXPECT_FALSE(output_open(out, dir.path.c_str()));
    EXPECT_NE(std::string(output_error()).find(std::strerror(EISDIR)), std::string::npos);
}
