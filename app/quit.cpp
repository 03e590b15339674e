// The one orderly way out: the port, the files, the terminal, then the message.
#include <cstdio>
#include <cstdlib>

#include "app/console.h"
#include "app/record.h"
#include "app/term.h"
#include "serial/port.h"

void quit_program(int status, const char* message) {
    // A failure on the way out that ends up here again goes straight to exit.
    static bool quitting = false;
    if (!quitting) {
        quitting = true;
        port_close(port_index);
        close_all_files();
        term_stop();
        if (message) {
            // After term_stop, so the message stays on the restored terminal.
            fputs(message, stdout);
            fputc('\n', stdout);
        }
    }
    fflush(stdout);
    exit(status);
}
