// satmon: start-up. Picks the port setting from the command line, opens
// the port, puts up the screen and hands over to the monitor for good.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>

#include "app/keys.h"
#include "app/monitor.h"
#include "app/quit.h"
#include "app/term.h"
#include "console/console.h"
#include "frames/kiss.h"
#include "serial/port.h"

namespace {

constexpr char usage_text[] =
    "usage: satmon [COMn:baud,parity,bits,stop]\n"
    "\n"
    "A ground-station monitor for the downlinks of PACSAT, DOVE, WEBER and LUSAT.\n"
    "It reads the KISS byte stream of a TNC and decodes every AX.25 frame into a\n"
    "line; run it in the directory that holds the calibration files.\n"
    "\n"
    "Port setting (default COM1:9600,N,8,1; the last argument that begins\n"
    "with C or c is taken, at most 15 characters):\n"
    "  n       port 1 to 8; only COM1 and COM2 receive\n"
    "  baud    110, 150, 300, 600, 1200, 2400, 4800 or 9600\n"
    "  parity  N, O or E\n"
    "  bits    7 or 8\n"
    "  stop    1 or 2\n"
    "\n"
    "Devices: COMn opens $SATMON_COMn when it is set, else /dev/ttyS<n-1>.\n"
    "  SATMON_COM1=/dev/ttyUSB0         a serial device or a pseudo-terminal path\n"
    "  SATMON_COM1=/dev/ttyUSB0@19200   PATH@RATE: a rate the table cannot name\n"
    "                                   (19200, 38400, 57600, 115200, 230400)\n"
    "  SATMON_COM1=tcp:HOST:PORT        a KISS TNC over TCP, e.g. tcp:127.0.0.1:8001\n"
    "\n"
    "Keys:\n"
    "  D  recording on (asks for a raw and an ascii dump file) or off\n"
    "  T  live telemetry display; any key comes back\n"
    "  F  decode a recorded raw file on the telemetry display\n"
    "  U  a shell in the same terminal; exit comes back\n"
    "  Q  quit\n";

// The port setting; the command line may name another.
char port_spec[port_spec_max + 1] = "COM1:9600,N,8,1";

// A quit signal (SIGINT, SIGTERM, SIGHUP, ...): the same way out as Q, with
// the shell's status for a death by that signal.
void on_quit_signal(int sig) {
    clear_screen();
    quit_program(128 + sig, nullptr);
}

// Q typed while the terminal is too small for the screen: as Q in the monitor.
void on_quit_key() {
    clear_screen();
    quit_program(0, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(usage_text, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            puts("satmon " SATMON_VERSION);
            return 0;
        }
    }

    // The first letter of every argument is made a capital in place; the last
    // one that then begins with C is the port setting.
    const char* chosen = nullptr;
    char chosen_first = 0;                 // its first character as typed, for the message
    for (int i = 1; i < argc; i++) {
        char* a = argv[i];
        char first = a[0];
        a[0] = static_cast<char>(key_upper(a[0]));
        if (a[0] == 'C') {
            chosen = a;
            chosen_first = first;
        }
    }
    if (chosen) {
        // Refused whole rather than cut: a cut setting could name another line.
        if (strlen(chosen) > static_cast<size_t>(port_spec_max)) {
            fprintf(stderr, "Port setting too long (at most %d characters): %c%s\n",
                    port_spec_max, chosen_first, chosen + 1);
            return 1;
        }
        strcpy(port_spec, chosen);
    }

    char msg[port_msg_size];
    if (!port_open(port_spec, msg, sizeof msg)) fatal(msg);  // after the summary line, if any
    // A dump into a pipe whose reader has gone fails its writes (EPIPE) and
    // the program goes on; the shell of U gets SIGPIPE back at its default.
    signal(SIGPIPE, SIG_IGN);
    // The port is open: a failure from here on puts its line back on the way
    // out, and so does a crash.
    term_on_crash(port_restore_lines);
    if (!term_start(on_quit_signal, msg, sizeof msg)) fatal(msg);
    term_on_quit_key(on_quit_key);
    // While the port reader waits for the rest of a frame the screen is drawn
    // too, at the renderer's cadence.
    kiss_before_wait = term_before_wait;
    clear_screen();
    show_menu_line();
    monitor_loop();
}
