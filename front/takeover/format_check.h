// A compile-time check that a message text kept in a table takes exactly the
// arguments its printer passes, so that a text edited in the table can never
// read an argument of another kind or one that is not there.
#pragma once

// True when the conversions of fmt, in order, are the letters of args ('s' a
// text, 'd' an int) and fmt holds no other conversion; "%%" is no conversion.
// Flags, width and precision are allowed before the letter.
constexpr bool fmt_takes(const char* fmt, const char* args) {
    for (; *fmt != '\0'; ++fmt) {
        if (*fmt != '%') continue;
        ++fmt;
        if (*fmt == '%') continue;
        while (*fmt == '-' || *fmt == '.' || (*fmt >= '0' && *fmt <= '9')) ++fmt;
        if ((*fmt != 's' && *fmt != 'd') || *fmt != *args) return false;
        ++args;
    }
    return *args == '\0';
}
