#include "gfx/data_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <string>

namespace {

#if !defined(__EMSCRIPTEN__)
bool is_folder(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
#endif

// The installed data/ folder's path with a trailing slash, or "" for the working folder.
const std::string& data_root() {
    static const std::string root = [] {
        std::string found;
#if !defined(__EMSCRIPTEN__)
        if (is_folder("data")) return found;
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return found;
        exe[n] = '\0';
        std::string dir(exe);
        dir.erase(dir.rfind('/') + 1); // the program's folder, PREFIX/bin/
        // As a plain path (/usr/share/zarimo/, not /usr/bin/../share/zarimo/) for messages.
        char installed[PATH_MAX];
        if (realpath((dir + "../share/zarimo").c_str(), installed) &&
            is_folder((std::string(installed) + "/data").c_str()))
            found = std::string(installed) + "/";
#endif
        return found;
    }();
    return root;
}

} // namespace

const char* data_path(const char* path) {
    const std::string& root = data_root();
    if (root.empty() || std::strncmp(path, "data/", 5) != 0) return path;
    // Node-stable, so that every path handed out stays valid.
    static std::forward_list<std::string> resolved;
    for (const std::string& known : resolved)
        if (known.size() > root.size() && known.compare(root.size(), std::string::npos, path) == 0)
            return known.c_str();
    resolved.push_front(root + path);
    return resolved.front().c_str();
}

const char* data_folder() {
    static const std::string folder = data_root().empty() ? "data" : data_root() + "data";
    return folder.c_str();
}
