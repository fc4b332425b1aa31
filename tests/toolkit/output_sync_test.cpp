// The order of the last steps of a commit, seen through the system calls themselves (wrapped
// at link time): the temporary file's bytes are on disk before it replaces the target, so a
// crash or power cut right after the rename cannot leave an empty or partial file in its place.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/scratch_dir.h"

namespace {

struct synced_file {
    ino_t inode;
    off_t size;
};
std::vector<synced_file> synced;
std::vector<bool> renamed_when_synced;

} // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __real_fdatasync(int fd);
extern "C" int __real_rename(const char* from, const char* to);

extern "C" int __wrap_fsync(int fd) {
    const int result = __real_fsync(fd);
    struct stat st;
    if (result == 0 && fstat(fd, &st) == 0) synced.push_back({st.st_ino, st.st_size});
    return result;
}

extern "C" int __wrap_fdatasync(int fd) {
    const int result = __real_fdatasync(fd);
    struct stat st;
    if (result == 0 && fstat(fd, &st) == 0) synced.push_back({st.st_ino, st.st_size});
    return result;
}

// Whether the file being renamed was synced with all the bytes it has now.
extern "C" int __wrap_rename(const char* from, const char* to) {
    struct stat st;
    bool was_synced = false;
    if (stat(from, &st) == 0)
        for (const synced_file& s : synced)
            was_synced = was_synced || (s.inode == st.st_ino && s.size == st.st_size);
    renamed_when_synced.push_back(was_synced);
    return __real_rename(from, to);
}

TEST(OutputFileSync, the_temporary_file_is_synced_before_it_replaces_the_target) {
    scratch_dir dir("output-sync");
    const std::string fresh = dir.file("fresh.bin");
    const std::string old = dir.write("old.bin", std::string("the earlier file"));
    for (const std::string& path : {fresh, old}) {
        synced.clear();
        renamed_when_synced.clear();
        output_file out;
        ASSERT_TRUE(output_open(out, path.c_str())) << output_error();
        std::fputs(std::string(100000, 'b').c_str(), out.file);
        ASSERT_TRUE(output_commit(out)) << output_error();
        ASSERT_EQ(renamed_when_synced.size(), 1u) << path << ": replaced without a rename?";
        EXPECT_TRUE(renamed_when_synced[0]) << path << ": renamed before its bytes were synced";
    }
}
