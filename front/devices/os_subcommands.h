// The -x operating-system subcommands: dispatcher, usage text, and the
// environment and sleep subcommands. They work without the local instance.
#pragma once

// Called with the option group as the parser got it: argv[0] program name,
// argv[1] the option word without its dash ("x", "xh", ...), argv[2] the
// subcommand, then its arguments. No subcommand: prints the usage, 0 for -xh,
// else -2. An unknown subcommand: "-x <word> is unknown command." and -26.
// Otherwise the handler's result (0 or a negative exit code).
int xcmd_exec(int argc, char** argv);

// Usage text of the subcommands (standard output, while cmd_msgout).
void xcmd_usage(const char* prog);

// Handlers: argv[0] is the subcommand word, argc counts from there (1 means
// no argument). 0 or a negative exit code.
// name value: sets the variable (an empty value sets it empty) through
// os_setenv and refreshes ctl_copymode and the instance number.
int xcmd_setenv(const char* prog, int argc, char** argv);
// name: removes the variable and refreshes the same two values.
int xcmd_usetenv(const char* prog, int argc, char** argv);
int xcmd_env(const char* prog, int argc, char** argv);
int xcmd_sleep(const char* prog, int argc, char** argv);  // seconds
