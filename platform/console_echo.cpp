// Terminal echo on standard input (see console_echo.h).
#include "platform/console_echo.h"

#include <termios.h>
#include <unistd.h>

int setecho(int mode) {
    termios t;
    // Starts from the terminal's current settings, so only the ECHO bit changes.
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return 0;
    if (mode == 1)
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    else
        t.c_lflag |= ECHO;
    // TCSANOW applies at once and keeps unread input.
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0 ? 1 : 0;
}
