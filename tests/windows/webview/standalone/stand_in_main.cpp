// Stands in for ovrin.exe in the standalone build, so its resources and the
// installer can be built and tested before the full Windows build exists.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return 0;
}
