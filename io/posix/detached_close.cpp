#include "io/posix/detached_close.h"

#include <unistd.h>

// A helper process of the program's own where the system has them as Linux
// does; elsewhere (the browser's build) a close is only a close.
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// The helper's whole life: it takes descriptors one at a time and closes them,
// until every process of the program has closed its end of the socket. Only
// calls that are safe in the child of a process with threads.
[[noreturn]] void CloseWhatArrives(int socket) {
    for (;;) {
        char byte;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &message, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) ::_exit(0);
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
            int fd;
            std::memcpy(&fd, CMSG_DATA(part), sizeof fd);
            ::close(fd);
        }
    }
}

// Every descriptor but `kept` closed: the helper must not keep the program's
// files open (their locks would outlive the program) nor its standard streams
// (whoever reads them would wait for the helper's end).
void CloseAllBut(int kept) {
    if (::close_range(0, static_cast<unsigned>(kept) - 1, 0) == 0 &&
        ::close_range(static_cast<unsigned>(kept) + 1, ~0u, 0) == 0)
        return;
    for (int fd = 0; fd < 65536; ++fd)
        if (fd != kept) ::close(fd);
}

class Helper {
public:
    // False when there is no helper to take `fd`.
    bool Take(int fd) {
        std::lock_guard lock(m_mutex);
        if (m_socket < 0 && !m_failed) Start();
        if (m_socket < 0) return false;
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* part = CMSG_FIRSTHDR(&message);
        part->cmsg_level = SOL_SOCKET;
        part->cmsg_type = SCM_RIGHTS;
        part->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
        for (;;) {
            if (::sendmsg(m_socket, &message, MSG_NOSIGNAL) == 1) return true;
            if (errno != EINTR) break;
        }
        // The helper is gone: from now on this process closes its files itself.
        ::close(m_socket);
        m_socket = -1;
        m_failed = true;
        return false;
    }

private:
    void Start() {
        m_failed = true;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        const pid_t child = ::fork();
        if (child == 0) {
            // A go-between that ends at once leaves the helper to the system,
            // so that nobody has to wait for it.
            if (::fork() != 0) ::_exit(0);
            // Out of the program's session: Ctrl-C at the terminal stops the
            // program, not the helper finishing its work. Last in line for the
            // processors: giving blocks back can wait until the conversions,
            // which want every processor, are done.
            ::setsid();
            ::setpriority(PRIO_PROCESS, 0, 19);
            CloseAllBut(ends[1]);
            CloseWhatArrives(ends[1]);
        }
        ::close(ends[1]);
        if (child < 0) {
            ::close(ends[0]);
            return;
        }
        int status;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        m_socket = ends[0];
        m_failed = false;
    }

    std::mutex m_mutex;
    int m_socket = -1;
    bool m_failed = false;
};

}  // namespace

void CloseDetached(int fd) {
    static Helper helper;
    helper.Take(fd);
    // The helper holds a copy of its own; this one goes at once either way.
    ::close(fd);
}
#else
void CloseDetached(int fd) {
    ::close(fd);
}
#endif
