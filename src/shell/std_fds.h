#pragma once

// For the demo and every tool, first thing in main: a program started with descriptor 0, 1 or
// 2 closed would hand that number to the next file it opens, and its messages (or a progress
// line) would land inside that file. /dev/null takes any such place first.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

inline void std_fds_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, since the lower ones are open by now.
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}
