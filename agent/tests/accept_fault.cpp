// Preloaded into the real program by test_brain_accept: the connection accept() or accept4()
// takes as its KAVREL_ACCEPT_FAIL_CALL-th (from 1) is dropped and the call fails with errno
// KAVREL_ACCEPT_FAIL_ERRNO, as the kernel's would; every other call is the C library's.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<int> calls{0};

int failedOr(int accepted) {
    const char* call = std::getenv("KAVREL_ACCEPT_FAIL_CALL");
    const char* error = std::getenv("KAVREL_ACCEPT_FAIL_ERRNO");
    if (accepted < 0 || !call || !error || ++calls != std::atoi(call))
        return accepted;
    ::close(accepted);
    errno = std::atoi(error);
    return -1;
}

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int accept(int sock, sockaddr* address, socklen_t* length) {
    static const auto real = next<int (*)(int, sockaddr*, socklen_t*)>("accept");
    return failedOr(real(sock, address, length));
}

extern "C" int accept4(int sock, sockaddr* address, socklen_t* length, int flags) {
    static const auto real = next<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
    return failedOr(real(sock, address, length, flags));
}
