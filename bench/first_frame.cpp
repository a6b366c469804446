// Starts a program on the X display and prints the milliseconds from its start to the
// first frame it puts into one of its top-level windows, then ends it. The frame is seen
// from outside, as the X server's damage report on the window, so the program being
// measured needs no switch of its own and any two programs are timed the same way.
//
//   first_frame PROGRAM [ARGS...]
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// A window can go before its damage report is set up; that is no error here.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    int damageEvent = 0;
    int damageError = 0;
    if (!display || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "first_frame: no X display with the DAMAGE extension\n");
        return 2;
    }
    XSetErrorHandler(ignoreXErrors);
    // Top-level windows are the root's children: hear of each as it is created, before
    // anything can be drawn into it.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }

    constexpr int timeoutMs = 30000;
    int status = 0;
    double firstFrameMs = -1;
    while (firstFrameMs < 0) {
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "first_frame: %s ended before its first frame\n", argv[1]);
            return 1;
        }
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            if (std::chrono::duration<double, std::milli>(Clock::now() - start).count() >
                timeoutMs) {
                std::fprintf(stderr, "first_frame: no frame from %s within %d ms\n", argv[1],
                             timeoutMs);
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return 1;
            }
            poll(&fd, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify &&
            event.xcreatewindow.parent == DefaultRootWindow(display)) {
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
            XFlush(display);
        } else if (event.type == damageEvent + XDamageNotify) {
            firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    std::printf("%.1f\n", firstFrameMs);
    std::fflush(stdout);
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
    XCloseDisplay(display);
    return 0;
}
