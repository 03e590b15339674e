// The Linux device behind a port: a serial tty or pty (optionally PATH@RATE),
// or a KISS TNC over TCP (tcp:HOST:PORT). Always a file descriptor.
//
// Threads: the main thread configures and opens the device at start-up and
// closes it at port_close; in between, the port's receiver thread (when the
// port has one) alone closes and reopens it when the device is lost.
//
// Internal to serial/ (and its tests); the rest of the program uses port.h.
#pragma once
#include <sys/socket.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

constexpr int device_name_max = 255;                        // longer SATMON_COMn values are refused
constexpr int device_msg_size = 2 * device_name_max + 128;  // name twice plus the system's text
constexpr int connect_timeout_ms = 10000;  // a TCP connect that has no answer by then fails

struct port_device {
    char name[device_name_max + 1];  // as messages name it: the path or tcp:HOST:PORT
    char path[device_name_max + 1];  // the path without @RATE
    char host[device_name_max + 1];  // tcp: host and service
    char service[device_name_max + 1];
    bool tcp;
    speed_t speed;  // from the rate code, or from @RATE
    uint8_t line_params;
    bool modem_lines;  // raise DTR and RTS (ports with a receiver)
    int fd = -1;
    bool saved_ok;  // saved holds the tty's settings found at open
    termios saved;
    sockaddr_storage addr;  // tcp: the address that answered at start-up,
    socklen_t addr_len;     // used again on reconnect (0: none yet)
};

// Main thread, before the port is opened. device (null: none) stands for
// $SATMON_COMn of the port opened next; it must outlive the port.
void device_give(const char* device);

// Main thread. Names the device of port idx (0-based) from the device given,
// else $SATMON_COMn, else /dev/ttyS<idx>, and takes the line from params. False with a message in msg
// when the value cannot be used (an unsupported @RATE, a malformed tcp: value).
bool device_config(port_device& d, int idx, uint8_t params, char* msg, size_t size);

// Main thread at start-up (stop_fd -1), or the receiver thread on reopen
// (stop_fd its stop eventfd: a pending TCP connect gives up when it is
// signalled). Opens the device and sets the line up; sets d.fd. False with a
// message naming the device and the system's reason.
bool device_open(port_device& d, int stop_fd, char* msg, size_t size);

// Main thread at port_close, or the receiver thread when the device is lost.
// Puts back the tty settings found at open (without HUPCL where DTR and RTS
// were raised, so the close leaves them up), closes the fd; d.fd becomes -1.
void device_close(port_device& d);

// termios for the line byte at speed (any thread; pure). Raw, no echo, the
// receiver on, modem control ignored, bytes with line errors and breaks dropped.
void device_line_termios(termios& t, uint8_t params, speed_t speed);
