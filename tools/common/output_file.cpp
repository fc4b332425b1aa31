#include "common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

std::string last_error;

int fail(const std::string& path, int error) {
    last_error = path + ": " + std::strerror(error);
    return 0;
}

// Where the bytes for path go: a link's target (which need not exist yet, as fopen would
// create it), else path itself.
std::string resolve(const char* path) {
    std::string at = path;
    // As many links as the system itself follows.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link;
        if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return at;
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n < 0) return at;
        target[n] = 0;
        const std::size_t slash = at.rfind('/');
        at = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                            : at.substr(0, slash + 1) + target;
    }
    return at;
}

} // namespace

int output_open(output_file& out, const char* path) {
    out = output_file{};
    out.target = path;
    out.final_path = resolve(path);
    struct stat st;
    const bool exists = stat(out.final_path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(out.target, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: write through it; there is nothing to rename or remove.
        out.file = std::fopen(out.final_path.c_str(), "wb");
        return out.file ? 1 : fail(out.target, errno);
    }
    std::string temp = out.final_path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return fail(out.target, errno);
    // mkstemp makes the file 0600; give it the mode a plain fopen would.
    const mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    out.file = fdopen(fd, "wb");
    if (!out.file) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        return fail(out.target, error);
    }
    out.temp_path = temp;
    return 1;
}

int output_commit(output_file& out) {
    if (!out.file) return fail(out.target, EBADF);
    // A failed write left its reason in errno; later steps start from a clean errno so that
    // they report their own.
    int error = std::ferror(out.file) ? (errno ? errno : EIO) : 0;
    errno = 0;
    if (std::fflush(out.file) != 0 && !error) error = errno ? errno : EIO;
    if (!error && !out.temp_path.empty() && fsync(fileno(out.file)) != 0) error = errno;
    errno = 0;
    if (std::fclose(out.file) != 0 && !error) error = errno ? errno : EIO;
    out.file = nullptr;
    if (!error && !out.temp_path.empty() &&
        std::rename(out.temp_path.c_str(), out.final_path.c_str()) != 0)
        error = errno;
    if (error) {
        if (!out.temp_path.empty()) unlink(out.temp_path.c_str());
        out.temp_path.clear();
        return fail(out.target, error);
    }
    out.temp_path.clear();
    return 1;
}

void output_abandon(output_file& out) {
    if (out.file) std::fclose(out.file);
    out.file = nullptr;
    if (!out.temp_path.empty()) unlink(out.temp_path.c_str());
    out.temp_path.clear();
}

const char* output_error() {
    return last_error.c_str();
}
