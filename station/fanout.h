// The TCP fan-out: the bytes read from the TNC, served as KISS over TCP to any
// number of clients (satmon with SATMON_COM1=tcp:HOST:PORT). What clients send
// is read and thrown away; a client that falls fanout_backlog_max bytes behind
// is dropped, so none holds back the others or the recording.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>

constexpr size_t fanout_backlog_max = 256 * 1024;  // beyond the socket's own buffer

// Listens on [HOST:]PORT (host 127.0.0.1 when none is given). False with a
// message in msg. The address bound (its port when 0 was asked) is logged.
bool fanout_listen(const char* spec, char* msg, size_t size);

// Adds the fds to poll (listener, clients) at fds; how many (at most max).
int fanout_poll_fds(pollfd* fds, int max);
// Handles the poll results of those fds: new clients, their bytes, their backlog.
void fanout_handle(const pollfd* fds, int n);

// Sends bytes to every client (what a client cannot take yet waits for it).
void fanout_send(const uint8_t* data, size_t len);

int fanout_clients();
unsigned long fanout_dropped();
void fanout_close();
