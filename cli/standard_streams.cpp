#include "cli/standard_streams.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

bool g_closed[3] = {};

}  // namespace

void FillClosedStandardStreams() {
#ifndef _WIN32
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        g_closed[fd] = true;
        // The lowest free number is this one: the null device takes its place.
        const int filler = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (filler >= 0 && filler != fd) ::close(filler);
    }
#endif
}

bool StandardInputWasClosed() {
    return g_closed[0];
}

bool StandardOutputWasClosed() {
    return g_closed[1];
}
