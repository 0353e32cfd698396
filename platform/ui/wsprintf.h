// The window layer's string formatter: printf-like, integers and strings only, output capped
// at 1024 bytes including the terminating zero.
#pragma once

#include <cstdarg>

#include "platform/win32/types.h"

// Types: c C d i u x X s S p, with h/l size prefixes (l on c/s means wide), flags '-', '#', '0',
// a width and a precision. Integers are 32 bits ("%ld" takes a LONG). Returns the characters
// written, not counting the zero.
int wvsprintfA(LPSTR out, LPCSTR format, va_list args);
// The same with the output capped at `size` bytes, zero included (nothing is written when size <= 0).
int wvnsprintfA(LPSTR out, int size, LPCSTR format, va_list args);
int wsprintfA(LPSTR out, LPCSTR format, ...);
