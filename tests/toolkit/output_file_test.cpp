#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

namespace {

// Runs fn as the unprivileged user nobody when the test runs as root (a folder's or a file's
// permissions do not stop root), else as ourselves. fn's result, or -1.
int as_other_user(const std::function<int()>& fn) {
    if (geteuid() != 0) return fn();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

} // namespace

// A new file gets what a plain fopen would give it, 0666 less the umask, and not the
// temporary file's 0600.
TEST(OutputFile, a_new_file_has_the_mode_the_umask_leaves) {
    scratch_dir dir("output-file");
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        const mode_t before = umask(mask);
        const std::string path = dir.file("new-" + std::to_string(mask) + ".bin");
        const int ok = write_all(path, "x");
        umask(before);
        ASSERT_TRUE(ok) << output_error();
        EXPECT_EQ(stat_of(path).st_mode & 07777, 0666u & ~mask) << "umask " << std::oct << mask;
    }
}

// A pipe or an open descriptor is written straight into: no temporary file beside a path that
// leads nowhere ("pipe:[N]"), and a descriptor opened for appending keeps what it held.
TEST(OutputFile, open_descriptors_are_written_into) {
    scratch_dir dir("output-file");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    for (const std::string& name :
         {"/dev/fd/" + std::to_string(ends[1]), "/proc/self/fd/" + std::to_string(ends[1])}) {
        ASSERT_TRUE(write_all(name, "through the pipe")) << output_error();
        char got[64] = {};
        EXPECT_EQ(read(ends[0], got, sizeof got), 16);
        EXPECT_STREQ(got, "through the pipe");
    }
    close(ends[0]);
    close(ends[1]);

    const std::string log = dir.write("log.txt", std::string("kept\n"));
    const int appending = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    ASSERT_TRUE(write_all("/dev/fd/" + std::to_string(appending), "added\n")) << output_error();
    close(appending);
    EXPECT_EQ(contents(log), "kept\nadded\n");
    EXPECT_EQ(entries(dir.path), 1) << "a temporary file was left behind";

    output_file out;
    EXPECT_FALSE(output_open(out, "/dev/fd/987"));
    EXPECT_NE(std::string(output_error()).find("not open"), std::string::npos) << output_error();
}

// Decided when the file is opened, before any work: what the result can be put in place as.
TEST(OutputFile, a_target_that_a_rename_would_spoil_is_refused_or_written_in_place) {
    scratch_dir dir("output-file");
    // Read-only: refused, and left alone.
    const std::string locked = dir.write("locked.bin", std::string("locked"));
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    output_file out;
    EXPECT_FALSE(output_open(out, locked.c_str()));
    EXPECT_NE(std::string(output_error()).find("mode 0444"), std::string::npos) << output_error();
    EXPECT_EQ(contents(locked), "locked");

    // Hard links: every name sees the new bytes.
    const std::string first = dir.write("first.bin", std::string("old bytes, longer"));
    fs::create_hard_link(first, dir.file("second.bin"));
    ASSERT_TRUE(write_all(first, "new")) << output_error();
    EXPECT_EQ(contents(dir.file("second.bin")), "new");
    EXPECT_EQ(stat_of(first).st_nlink, 2u);

    // Names up to the longest a folder takes, whatever the temporary file's suffix.
    for (const std::size_t length : {std::size_t{249}, std::size_t{255}}) {
        const std::string path = dir.file(std::string(length - 4, 'n') + ".bin");
        EXPECT_TRUE(write_all(path, "long")) << output_error();
        EXPECT_EQ(contents(path), "long");
    }
    EXPECT_EQ(entries(dir.path), 5) << "a temporary file was left behind";
}

// Where another user writes: a writable file in a folder that takes no new file, and another
// user's writable file in a sticky folder, are written in place and keep their owner; a new
// file in the read-only folder is refused with the folder named.
TEST(OutputFile, a_folder_that_lets_no_rename_happen_gets_the_bytes_in_place) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to stand as two users";
    scratch_dir dir("output-file");
    const std::string shut = dir.file("shut");
    fs::create_directories(shut);
    const std::string inside = dir.write("shut/open.bin", std::string("before, longer"));
    ASSERT_EQ(chmod(inside.c_str(), 0666), 0);
    ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
    const std::string sticky = dir.file("sticky");
    fs::create_directories(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string shared = dir.write("sticky/shared.bin", std::string("theirs"));
    ASSERT_EQ(chmod(shared.c_str(), 0666), 0);

    EXPECT_EQ(as_other_user([&] { return write_all(inside, "in place") ? 0 : 1; }), 0);
    EXPECT_EQ(contents(inside), "in place");
    EXPECT_EQ(as_other_user([&] { return write_all(shared, "ours now") ? 0 : 1; }), 0);
    EXPECT_EQ(contents(shared), "ours now");
    EXPECT_EQ(stat_of(shared).st_uid, 0u) << "the owner stays";
    EXPECT_EQ(as_other_user([&] {
                  output_file out;
                  if (output_open(out, (shut + "/new.bin").c_str())) return 1;
                  return std::string(output_error()).find("folder " + shut) != std::string::npos
                             ? 0
                             : 2;
              }),
              0);
    EXPECT_EQ(entries(shut), 1);
    EXPECT_EQ(entries(sticky), 1);
}

// Root writing over another user's file hands the new file to that user.
TEST(OutputFile, the_owner_of_a_replaced_file_stays) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    scratch_dir dir("output-file");
    const std::string theirs = dir.write("theirs.bin", std::string("old"));
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0640), 0);
    ASSERT_TRUE(write_all(theirs, "new")) << output_error();
    const struct stat st = stat_of(theirs);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 1u) << "replaced, not written in place";
}

// Extended attributes set on the old file stay on the new one.
TEST(OutputFile, a_replaced_file_keeps_its_extended_attributes) {
    scratch_dir dir("output-file");
    const std::string noted = dir.write("noted.bin", std::string("old"));
    if (setxattr(noted.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    ASSERT_TRUE(write_all(noted, "new")) << output_error();
    char value[16] = {};
    EXPECT_EQ(getxattr(noted.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_EQ(contents(noted), "new");
}

// A program the tool starts (the encoder) inherits none of its output files.
TEST(OutputFile, no_output_descriptor_is_inherited_by_a_child) {
    scratch_dir dir("output-file");
    const std::string linked = dir.write("linked.bin", std::string("x"));
    fs::create_hard_link(linked, dir.file("other.bin"));
    const std::string existing = dir.write("old.bin", std::string("x"));
    for (const std::string& path : {dir.file("new.bin"), existing, linked, std::string("/dev/null"),
                                    std::string("/dev/stderr")}) {
        SCOPED_TRACE(path);
        output_file out;
        ASSERT_TRUE(output_open(out, path.c_str())) << output_error();
        EXPECT_NE(fcntl(fileno(out.file), F_GETFD) & FD_CLOEXEC, 0);
        output_abandon(out);
    }
}
