// Keeps Wine's desktop up for as long as it runs, which is until Wine's
// server ends it.
//
// Wine ends its desktop process a few seconds after the last program that
// used the desktop has ended, and starts one again for the next. Wine's
// console uses the desktop to map the keys a terminal sends it; a console
// that does so while the desktop is going away waits on it for ever, and
// the program in that console with it. scripts/ci/test-windows.sh runs this
// for the whole of its run, so that the desktop is never ended or started
// between the tests.
#include <windows.h>

#include <stdio.h>

int main(void) {
  if (GetDesktopWindow() == NULL) {
    fprintf(stderr, "hold_desktop: no desktop (error %lu)\n", GetLastError());
    return 2;
  }
  Sleep(INFINITE);
  return 0;
}
