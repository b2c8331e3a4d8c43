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
    // "/proc/self/fd/N" is always a link, to a descriptor this process already
    // holds (callers that checked a file themselves hand it over that way);
    // the checks below still apply to what it reaches.
    const bool ownDescriptor = std::strncmp(path, "/proc/self/fd/", 14) == 0;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (ownDescriptor ? 0 : O_NOFOLLOW), 0600);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat st
    {
    };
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
