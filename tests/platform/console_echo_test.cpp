// The echo switch of standard input: on a pseudo-terminal made standard
// input it clears and sets ECHO, on a pipe it reports that there is no
// terminal.
#include "platform/console_echo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Puts fd in the place of standard input for the object's life.
struct stdin_as {
    int saved;
    explicit stdin_as(int fd) : saved(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~stdin_as() {
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
    }
};

bool echoing(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return (t.c_lflag & ECHO) != 0;
}

}  // namespace

TEST(ConsoleEcho, SwitchesTheEchoOfATerminalOnStandardInput) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    {
        stdin_as in(slave);
        struct row {
            int mode;
            bool echo;
        } rows[] = {{1, false}, {0, true}, {1, false}, {2, true}};
        for (const row& r : rows) {
            EXPECT_EQ(setecho(r.mode), 1) << r.mode;
            EXPECT_EQ(echoing(slave), r.echo) << r.mode;
        }
    }
    ::close(slave);
    ::close(master);
}

TEST(ConsoleEcho, NoTerminalOnStandardInputGivesZero) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        stdin_as in(p[0]);
        EXPECT_EQ(setecho(1), 0);
        EXPECT_EQ(setecho(0), 0);
    }
    ::close(p[0]);
    ::close(p[1]);
}
