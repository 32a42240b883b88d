// The echo of the terminal on standard input, switched off while a password
// is typed.
#pragma once

// Echo off (mode 1) or on (any other mode) through termios on standard input.
// 1 on success; 0 when standard input is no terminal or the terminal refuses
// the change.
int setecho(int mode);
