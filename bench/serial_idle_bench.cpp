// The serial layer alone, idle: opens the port and drains it forever, sleeping
// in port_wait between bytes. bench/idle_cpu.py measures what it costs while
// the TNC is silent.
//
//   SATMON_COM1=... build/bench/serial_idle_bench [COMn:baud,parity,bits,stop]
#include <cstdio>

#include "serial/port.h"

int main(int argc, char** argv) {
    char spec[port_spec_max + 1];
    snprintf(spec, sizeof spec, "%s", argc > 1 ? argv[1] : "COM1:9600,N,8,1");
    char msg[port_msg_size];
    if (!port_open(spec, msg, sizeof msg)) {
        fprintf(stderr, "%s\n", msg);
        return 1;
    }
    for (;;) {
        port_wait(port_index, -1);
        while (port_rx_byte(port_index) >= 0) {
        }
    }
}
