/*
 * The browser's connection to the local server as the server's request module hands it to the
 * request front: both ends, each as its socket address holds it (IPv4 address and port in network
 * byte order). The peer is the browser's end, the local end the server's. A connection that is
 * not IPv4 is passed with every member 0, which no check accepts.
 * Shared by the C module and the C++ front, so it stays plain C.
 */
#ifndef ORVEX_BROWSER_CONNECTION_H
#define ORVEX_BROWSER_CONNECTION_H

#include <stdint.h>

typedef struct {
    uint32_t peer_address;
    uint16_t peer_port;
    uint32_t local_address;
    uint16_t local_port;
} orvex_browser_connection;

#endif
