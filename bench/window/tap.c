// Touches for the touch-to-paint bench, through the X server's test
// extension: the same path a real pointer takes into the window, with none
// of a driver's own delay. Reads commands on standard input, one per line:
//   move X Y   the pointer goes there (hover effects settle before a tap)
//   tap X Y    press and release there; prints the wall-clock time, in
//              microseconds, at which the press was sent, or with a hold
//              the release (the click's moment)
//   hold MS 0  later taps keep the button down MS milliseconds, as a
//              finger does (0, the start: released at once)
// One process for the whole run, so no tap waits for a program to start.
//
// Run as `touch_tap damage` it touches nothing: it prints the wall-clock
// time, in microseconds, of every change drawn on the screen (the damage
// extension, on the root window and everything in it) and the pixels it
// covered, one change per line, until killed. The first change after the
// page has produced its frame is when that frame reached the screen; the
// pixels say how much of the screen a touch made the engine draw.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static long long wallMicros(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

static int watchDamage(Display* dpy) {
    int ev, err;
    if (!XDamageQueryExtension(dpy, &ev, &err)) {
        fprintf(stderr, "tap: the display has no DAMAGE\n");
        return 1;
    }
    Window root = DefaultRootWindow(dpy);
    // Subwindows draw into the root's area: their changes are reported here,
    // every drawing request's rectangle on its own.
    XDamageCreate(dpy, root, XDamageReportRawRectangles);
    XSync(dpy, False);
    printf("watching\n");
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != ev + XDamageNotify) continue;
        long long at = wallMicros();
        // What has already arrived with it is one change: an engine's frame
        // is often several drawing requests.
        long long pixels = 0;
        for (;;) {
            XRectangle* r = &((XDamageNotifyEvent*)&e)->area;
            pixels += (long long)r->width * r->height;
            if (!XPending(dpy)) break;
            XNextEvent(dpy, &e);
            if (e.type != ev + XDamageNotify) break;
        }
        printf("%lld %lld\n", at, pixels);
        fflush(stdout);
    }
}

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "tap: cannot open the display\n");
        return 1;
    }
    if (argc > 1 && strcmp(argv[1], "damage") == 0) return watchDamage(dpy);
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        fprintf(stderr, "tap: the display has no XTEST\n");
        return 1;
    }
    char cmd[16];
    int x, y;
    int holdMs = 0;
    while (scanf("%15s %d %d", cmd, &x, &y) == 3) {
        if (strcmp(cmd, "hold") == 0) {
            holdMs = x;
            printf("held\n");
            fflush(stdout);
            continue;
        }
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        if (strcmp(cmd, "tap") == 0) {
            XSync(dpy, False);
            long long at = wallMicros();
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            if (holdMs > 0) {
                XSync(dpy, False);
                struct timespec hold = {holdMs / 1000, (long)(holdMs % 1000) * 1000000L};
                nanosleep(&hold, NULL);
                at = wallMicros();
            }
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
            XFlush(dpy);
            printf("%lld\n", at);
        } else {
            XSync(dpy, False);
            printf("moved\n");
        }
        fflush(stdout);
    }
    XCloseDisplay(dpy);
    return 0;
}
