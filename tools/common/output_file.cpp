#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(__EMSCRIPTEN__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/tool_run.h"

namespace {

std::string last_error;

int fail(const std::string& path, int error, const std::string& why = {}) {
    last_error = path + ": " + std::strerror(error) + (why.empty() ? "" : " (" + why + ")");
    return 0;
}

// The descriptor that path names by itself (/dev/stdout, /dev/fd/3, /proc/self/fd/3), or -1.
int named_descriptor(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        const char* digits = path.c_str() + prefix.size();
        char* end = nullptr;
        errno = 0;
        const long fd = std::strtol(digits, &end, 10);
        if (*digits >= '0' && *digits <= '9' && !*end && !errno && fd <= INT_MAX)
            return static_cast<int>(fd);
    }
    return -1;
}

// The folder as a reader of the message finds it: absolute where it can be made so.
std::string folder_name(const std::string& folder) {
    char real[PATH_MAX];
    return realpath(folder.c_str(), real) ? std::string(real) : folder;
}

int take_descriptor(output_file& out, int fd, bool truncate_at_commit) {
    out.file = fdopen(fd, "wb");
    if (!out.file) {
        const int error = errno;
        close(fd);
        return fail(out.target, error);
    }
    out.truncate_at_commit = truncate_at_commit;
    return 1;
}

// An open descriptor: a copy of it, so the bytes go wherever it leads, at its offset and with
// its append flag.
int open_descriptor(output_file& out, int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return fail(out.target, EBADF, "descriptor " + std::to_string(fd) + " is not open");
    if ((flags & O_ACCMODE) == O_RDONLY)
        return fail(out.target, EBADF,
                    "descriptor " + std::to_string(fd) + " is open for reading only");
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return fail(out.target, errno);
    return take_descriptor(out, copy, false);
}

// Writes into the existing file itself; cut to its new length at the commit, so that a run
// that fails before writing leaves it as it was.
int open_in_place(output_file& out) {
    const int fd = open(out.final_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(out.target, errno);
    return take_descriptor(out, fd, true);
}

// A temporary file beside path, named after it; the name is cut so that the suffix fits in a
// file name of NAME_MAX bytes. -1 with errno set on failure.
int make_temp(const std::string& path, std::string& temp) {
    const std::string folder = output_folder_of(path);
    const std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr std::size_t suffix = 7; // ".XXXXXX"
    if (base.size() + suffix > NAME_MAX) base.resize(NAME_MAX - suffix);
    temp =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + base + ".XXXXXX";
    return mkostemp(temp.data(), O_CLOEXEC);
}

// Whether a rename by this user may replace the existing file st in folder: a sticky folder
// lets only the file's or the folder's owner (or root) do it.
bool may_replace(const std::string& folder, const struct stat& st) {
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) return false;
    const uid_t me = geteuid();
    return !(dir.st_mode & S_ISVTX) || me == 0 || st.st_uid == me || dir.st_uid == me;
}

// The old file's extended attributes (labels, access lists, a user's notes) onto the new one,
// as far as this user may set them.
void copy_attributes(const std::string& from, int to) {
#if defined(__EMSCRIPTEN__)
    // The browser build's file system (modrender under Node) has no extended attributes.
    (void)from;
    (void)to;
#else
    const ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = listxattr(from.c_str(), names.data(), names.size());
    std::vector<char> value;
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
        const char* name = &names[at];
        const ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length) + 1);
        const ssize_t read = getxattr(from.c_str(), name, value.data(), value.size());
        if (read >= 0) (void)fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0);
    }
#endif
}

int open_temp(output_file& out, const struct stat* old) {
    const std::string folder = output_folder_of(out.final_path);
    std::string temp;
    int fd = -1, slot = -1, error = 0;
    {
        // A stop between making the file and listing it would leave it behind.
        const tool_stops_held held;
        fd = make_temp(out.final_path, temp);
        if (fd >= 0)
            slot = tool_temp_add(temp.c_str());
        else
            error = errno;
    }
    if (fd < 0) {
        // A writable file whose folder takes no new file: write it where it is.
        if (old && (error == EACCES || error == EPERM || error == EROFS)) return open_in_place(out);
        // A missing folder says enough by itself; one that is there and refuses is named.
        if (error == ENOENT || error == ENOTDIR) return fail(out.target, error);
        return fail(out.target, error, "no file can be made in the folder " + folder_name(folder));
    }
    bool keeps = true;
    if (old) {
        // The owner first (a change of owner clears the set-id bits), then the mode.
        if ((old->st_uid != geteuid() || old->st_gid != getegid()) &&
            fchown(fd, old->st_uid, old->st_gid) != 0)
            keeps = false;
        (void)fchmod(fd, old->st_mode & 07777);
        copy_attributes(out.final_path, fd);
    } else {
        // mkstemp makes the file 0600; give it the mode a plain fopen would.
        const mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
    }
    out.file = keeps ? fdopen(fd, "wb") : nullptr;
    if (!out.file) {
        error = errno;
        close(fd);
        unlink(temp.c_str());
        tool_temp_drop(slot);
        // The new file would change hands: write into the old one, which keeps its owner.
        if (!keeps) return open_in_place(out);
        return fail(out.target, error);
    }
    out.temp_path = temp;
    out.temp_slot = slot;
    return 1;
}

} // namespace

// Stops at a name of an open descriptor, whose link leads to no path at all for a pipe
// ("pipe:[N]"): as many links as the system itself follows.
std::string output_path_of(const char* path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (named_descriptor(at) >= 0) return at;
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

std::string output_folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int output_open(output_file& out, const char* path) {
    out = output_file{};
    out.target = path;
    out.final_path = output_path_of(path);
    const int fd = named_descriptor(out.final_path);
    if (fd >= 0) return open_descriptor(out, fd);
    struct stat st;
    if (stat(out.final_path.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(out.target, errno);
        return open_temp(out, nullptr);
    }
    if (S_ISDIR(st.st_mode)) return fail(out.target, EISDIR);
    if (!S_ISREG(st.st_mode)) {
        // A device, a pipe or a socket: write through it; there is nothing to rename or remove.
        const int node = open(out.final_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (node < 0) return fail(out.target, errno);
        return take_descriptor(out, node, false);
    }
    // Root may write any file; a file nobody may write is not meant to be replaced either.
    if (faccessat(AT_FDCWD, out.final_path.c_str(), W_OK, AT_EACCESS) != 0 ||
        (st.st_mode & 0222) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return fail(out.target, errno == EROFS ? EROFS : EACCES,
                    std::string("mode ") + mode + ": not replaced");
    }
    // A rename would leave the other names with the old bytes.
    if (st.st_nlink > 1) return open_in_place(out);
    if (!may_replace(output_folder_of(out.final_path), st)) return open_in_place(out);
    return open_temp(out, &st);
}

int output_commit(output_file& out) {
    if (!out.file) return fail(out.target, EBADF);
    // A failed write left its reason in errno; later steps start from a clean errno so that
    // they report their own.
    int error = std::ferror(out.file) ? (errno ? errno : EIO) : 0;
    errno = 0;
    if (std::fflush(out.file) != 0 && !error) error = errno ? errno : EIO;
    if (!error && out.truncate_at_commit) {
        const off_t end = ftello(out.file);
        if (end < 0 || ftruncate(fileno(out.file), end) != 0) error = errno ? errno : EIO;
    }
    // On disk before it replaces the old file: a crash after the rename must not leave an
    // empty or partial file in its place.
    if (!error && !out.temp_path.empty() && fsync(fileno(out.file)) != 0) error = errno;
    errno = 0;
    if (std::fclose(out.file) != 0 && !error) error = errno ? errno : EIO;
    out.file = nullptr;
    bool renaming = false;
    if (!error && !out.temp_path.empty() &&
        std::rename(out.temp_path.c_str(), out.final_path.c_str()) != 0) {
        error = errno;
        renaming = true;
    }
    if (error && !out.temp_path.empty()) unlink(out.temp_path.c_str());
    tool_temp_drop(out.temp_slot);
    out.temp_slot = -1;
    out.temp_path.clear();
    if (renaming)
        return fail(out.target, error,
                    "putting it in place in the folder " +
                        folder_name(output_folder_of(out.final_path)));
    if (error) return fail(out.target, error);
    return 1;
}

void output_abandon(output_file& out) {
    if (out.file) std::fclose(out.file);
    out.file = nullptr;
    if (!out.temp_path.empty()) unlink(out.temp_path.c_str());
    tool_temp_drop(out.temp_slot);
    out.temp_slot = -1;
    out.temp_path.clear();
}

const char* output_error() {
    return last_error.c_str();
}
