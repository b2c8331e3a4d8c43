#include "common/OwnFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int OpenOwnFile(const char* path, bool truncate, std::string* error)
{
    auto fail = [error](const std::string& reason) {
        if (error)
            *error = reason;
        return -1;
    };
    if (!path)
        return fail("no path");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return fail("owned by another user");
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return fail(reason);
    }
    return fd;
}
