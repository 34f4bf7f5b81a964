/*
 * The browser's connection to the local server as the server's request module hands it to the
 * request front: both ends, each as its socket address holds it (address and port in network
 * byte order). The peer is the browser's end, the local end the server's. An IPv4 connection
 * fills the IPv4 addresses; an IPv6 one sets ipv6 to 1 and fills the IPv6 addresses instead (the
 * IPv4 ones stay 0); the ports are those of either family. A connection of any other family is
 * passed with every member 0, which no check accepts.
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
    uint8_t ipv6;
    uint8_t peer_address6[16];
    uint8_t local_address6[16];
} orvex_browser_connection;

#endif
