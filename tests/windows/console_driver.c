// Runs a console program in a console of its own and types into it as a
// Windows console does: by writing input records into the console's input
// buffer. The end-to-end tests drive songdeck.exe with it under Wine.
//
//   console_driver.exe WIDTH HEIGHT PROGRAM [OUTPUT]
//
// The program's standard input is the console, whose window is WIDTH x HEIGHT
// cells; its standard output is the console too, or the file OUTPUT; its
// standard error is the driver's own. Commands come on standard input, one
// a line, and each is answered with one line:
//   keys HEX             UTF-8 text, in hex, typed as KEY_EVENT records: a key
//                        down and a key up for each UTF-16 unit, with no
//                        virtual key, as a console in virtual terminal input
//                        mode delivers keys and mouse reports ("ok")
//   ctrl_c               Ctrl+C pressed: its KEY_EVENT records ("ok")
//   mouse X Y BUTTONS FLAGS  a MOUSE_EVENT record at the 0-based cell X, Y ("ok")
//   resize WIDTH HEIGHT  the window resized, and the WINDOW_BUFFER_SIZE_EVENT
//                        record a console sends then ("ok")
//   output               what the program wrote to the console since the last
//                        "output", in hex
//   wait MS              the program's exit status once it has ended, or
//                        "running" after MS milliseconds
//
// Wine's console does not interpret the escape sequences a program writes
// (Windows' does): its screen buffer holds them as they came, one cell a
// byte. So "output" reads the program's bytes back from the buffer, and the
// caller draws them in a terminal of its own. The buffer is far taller and
// wider than the window, and the console's output processing is off, so
// that no byte is ever interpreted, overwritten or scrolled away. Wine's C
// runtime hands the console one byte a call, about a millisecond each, so a
// frame of the panel takes seconds there: OUTPUT, a file, takes it at once.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Room for about a megabyte of output.
enum { kBufferWidth = 500, kBufferHeight = 2000 };

static HANDLE console_in;
static HANDLE console_out;
static HANDLE program;
// Where the bytes not yet read by "output" begin.
static COORD unread;

static void fail(const char* what) {
  fprintf(stderr, "console_driver: %s failed (error %lu)\n", what, GetLastError());
  exit(2);
}

static void write_records(const INPUT_RECORD* records, DWORD count) {
  DWORD written = 0;
  if (!WriteConsoleInputW(console_in, records, count, &written) || written != count) {
    fail("WriteConsoleInputW");
  }
}

static INPUT_RECORD key(BOOL down, WORD virtual_key, WCHAR unicode, DWORD modifiers) {
  INPUT_RECORD record = {.EventType = KEY_EVENT};
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = unicode;
  record.Event.KeyEvent.dwControlKeyState = modifiers;
  return record;
}

static void type_keys(const char* hex) {
  char utf8[1024];
  int length = 0;
  unsigned int byte;
  while (length < (int)sizeof utf8 && sscanf(hex + 2 * length, "%2x", &byte) == 1) {
    utf8[length++] = (char)byte;
  }
  WCHAR text[1024];
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, length, text, 1024);
  for (int i = 0; i < units; ++i) {
    const INPUT_RECORD press[2] = {key(TRUE, 0, text[i], 0), key(FALSE, 0, text[i], 0)};
    write_records(press, 2);
  }
}

static void set_window(int width, int height) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console_out, &info)) {
    fail("GetConsoleScreenBufferInfo");
  }
  const SHORT top = info.srWindow.Top;
  SMALL_RECT window = {0, top, (SHORT)(width - 1), (SHORT)(top + height - 1)};
  if (!SetConsoleWindowInfo(console_out, TRUE, &window)) {
    fail("SetConsoleWindowInfo");
  }
}

static void print_output(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console_out, &info)) {
    fail("GetConsoleScreenBufferInfo");
  }
  const COORD end = info.dwCursorPosition;
  if (end.Y >= kBufferHeight - 1) {
    fprintf(stderr, "console_driver: the console's buffer is full\n");
    exit(2);
  }
  DWORD count = (DWORD)((end.Y - unread.Y) * kBufferWidth + end.X - unread.X);
  while (count > 0) {
    WCHAR cells[4096];
    DWORD read = 0;
    const DWORD chunk = count < 4096 ? count : 4096;
    if (!ReadConsoleOutputCharacterW(console_out, cells, chunk, unread, &read) || read == 0) {
      fail("ReadConsoleOutputCharacterW");
    }
    for (DWORD i = 0; i < read; ++i) {
      // Each cell holds one byte the program wrote.
      printf("%02x", cells[i] & 0xFF);
    }
    const DWORD position = unread.Y * kBufferWidth + unread.X + read;
    unread = (COORD){(SHORT)(position % kBufferWidth), (SHORT)(position / kBufferWidth)};
    count -= read;
  }
  printf("\n");
}

static void run(const char* line) {
  char hex[2100];
  int x, y, buttons, flags, ms;
  if (sscanf(line, "keys %2099s", hex) == 1) {
    type_keys(hex);
  } else if (strcmp(line, "ctrl_c") == 0) {
    // The console turns it into a CTRL_C_EVENT for every process attached.
    const INPUT_RECORD press[2] = {key(TRUE, 'C', 3, LEFT_CTRL_PRESSED),
                                   key(FALSE, 'C', 3, LEFT_CTRL_PRESSED)};
    write_records(press, 2);
  } else if (sscanf(line, "mouse %d %d %d %d", &x, &y, &buttons, &flags) == 4) {
    INPUT_RECORD record = {.EventType = MOUSE_EVENT};
    record.Event.MouseEvent.dwMousePosition = (COORD){(SHORT)x, (SHORT)y};
    record.Event.MouseEvent.dwButtonState = (DWORD)buttons;
    record.Event.MouseEvent.dwEventFlags = (DWORD)flags;
    write_records(&record, 1);
  } else if (sscanf(line, "resize %d %d", &x, &y) == 2) {
    set_window(x, y);
    INPUT_RECORD record = {.EventType = WINDOW_BUFFER_SIZE_EVENT};
    record.Event.WindowBufferSizeEvent.dwSize = (COORD){(SHORT)x, (SHORT)y};
    write_records(&record, 1);
  } else if (strcmp(line, "output") == 0) {
    print_output();
    return;
  } else if (sscanf(line, "wait %d", &ms) == 1) {
    DWORD status = 0;
    if (WaitForSingleObject(program, (DWORD)ms) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(program, &status)) {
      printf("%lu\n", status);
    } else {
      printf("running\n");
    }
    return;
  } else {
    printf("unknown command: %s\n", line);
    return;
  }
  printf("ok\n");
}

// Wine makes no console window without a display, but gives a process
// started with CREATE_NO_WINDOW a console without one. So the driver starts
// itself again that way, with the same standard handles, and waits for it.
static int run_in_console(void) {
  STARTUPINFOW startup = {.cb = sizeof startup, .dwFlags = STARTF_USESTDHANDLES};
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  SetHandleInformation(startup.hStdInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(startup.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetEnvironmentVariableW(L"CONSOLE_DRIVER_INSIDE", L"1");
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, GetCommandLineW(), NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL,
                      &startup, &process)) {
    fail("CreateProcessW (the driver in a console)");
  }
  DWORD status = 2;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}

static BOOL WINAPI ignore_ctrl(DWORD event) {
  (void)event;
  return TRUE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: console_driver WIDTH HEIGHT PROGRAM [OUTPUT]\n");
    return 2;
  }
  if (!GetEnvironmentVariableW(L"CONSOLE_DRIVER_INSIDE", NULL, 0)) {
    return run_in_console();
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  // Ctrl+C is for the program; a handler, unlike ignoring it, is not inherited.
  SetConsoleCtrlHandler(ignore_ctrl, TRUE);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  console_in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
  console_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
  if (console_in == INVALID_HANDLE_VALUE || console_out == INVALID_HANDLE_VALUE) {
    fail("opening the console");
  }
  // No processing: a line feed, a carriage return or a backspace is kept as
  // a byte like any other.
  SetConsoleMode(console_out, ENABLE_WRAP_AT_EOL_OUTPUT);
  if (!SetConsoleScreenBufferSize(console_out, (COORD){kBufferWidth, kBufferHeight})) {
    fail("SetConsoleScreenBufferSize");
  }
  set_window(_wtoi(argv[1]), _wtoi(argv[2]));

  STARTUPINFOW startup = {.cb = sizeof startup, .dwFlags = STARTF_USESTDHANDLES};
  startup.hStdInput = console_in;
  startup.hStdOutput = console_out;
  if (argc == 5) {
    startup.hStdOutput = CreateFileW(argv[4], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, CREATE_ALWAYS, 0, NULL);
    if (startup.hStdOutput == INVALID_HANDLE_VALUE) {
      fail("creating the output file");
    }
  }
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  wchar_t command[1024];
  swprintf(command, 1024, L"\"%ls\"", argv[3]);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(argv[3], command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fail("CreateProcessW (the program)");
  }
  CloseHandle(process.hThread);
  program = process.hProcess;

  char line[2200];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = '\0';
    run(line);
  }
  TerminateProcess(program, 1);
  return 0;
}
