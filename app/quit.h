// The one way out of the program.
#pragma once

// Ends the program the one orderly way: releases the port, closes every file
// the program opened, restores the terminal, then prints message (if any) and
// a line end on the real standard output, and exits with status.
[[noreturn]] void quit_program(int status, const char* message);

// The same way out for a failure: message and a line end on standard error
// (after what standard output holds), exit status 1.
[[noreturn]] void fatal(const char* message);
