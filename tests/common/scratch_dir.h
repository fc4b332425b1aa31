#pragma once

// A fresh directory under /tmp for one test's files, removed with everything in it afterwards.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

struct scratch_dir {
    std::filesystem::path path;

    // /tmp/zarimo-TAG-XXXXXX. Without it there is nowhere to put the test's files, and an
    // empty path would put them in the working directory: the test stops instead.
    explicit scratch_dir(const std::string& tag) {
        std::string pattern = "/tmp/zarimo-" + tag + "-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror(pattern.c_str());
            std::abort();
        }
        path = pattern;
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }

    // Writes the bytes to name below the directory, making its folders; returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        return write(name, bytes.data(), bytes.size());
    }
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const {
        return write(name, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

  private:
    std::string write(const std::string& name, const char* data, std::size_t size) const {
        std::filesystem::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary)
            .write(data, static_cast<std::streamsize>(size));
        return file(name);
    }
};
