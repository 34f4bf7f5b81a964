/*
 * A request front for testing the server module alone: it answers every request with what
 * the module handed over (URI, Origin, both ends of the browser's connection, body length and its
 * POSIX cksum CRC), so the module's reading of bodies, headers and addresses can be checked over
 * real HTTPS.
 * A URI of the form "/status/NNN" makes it return that status; "/empty" returns no text;
 * "/sleep/N" answers after N seconds; "/arrived" answers how many milliseconds ago the module had the
 * request whole, by the monotonic clock ({"waited":N}); "/refused..." is answered with 403 once the headers have
 * arrived, with whether a body was announced.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "../../front/BrowserConnection.h"

typedef struct {
    size_t len;
    unsigned char *data;
} server_str;

/* resolved in the server process */
extern void *ngx_palloc(void *pool, size_t size);

static void json_escape_into(char *dst, size_t cap, const server_str *s)
{
    size_t j = 0;
    for (size_t i = 0; s && i < s->len && j + 7 < cap; i++) {
        unsigned char c = s->data[i];
        if (c == '"' || c == '\\') {
            dst[j++] = '\\';
            dst[j++] = (char)c;
        } else if (c < 0x20) {
            j += (size_t)snprintf(dst + j, cap - j, "\\u%04x", c);
        } else {
            dst[j++] = (char)c;
        }
    }
    dst[j] = '\0';
}

/* the CRC of cksum(1), so a test can compare with the command's output */
static uint32_t posix_cksum(const unsigned char *p, size_t n)
{
    uint32_t crc = 0;
    size_t len = n;
    for (;;) {
        unsigned char c;
        if (n) {
            c = *p++;
            n--;
        } else if (len) {
            c = (unsigned char)(len & 0xFF);
            len >>= 8;
        } else {
            break;
        }
        crc ^= (uint32_t)c << 24;
        for (int k = 0; k < 8; k++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

/* The answer text copied into the server's pool: the status, or 500 without memory. */
static int64_t placed(void *pool, server_str *out, const char *answer, int n, int64_t status)
{
    out->data = ngx_palloc(pool, (size_t)n);
    if (out->data == NULL)
        return 500;
    memcpy(out->data, answer, (size_t)n);
    out->len = (size_t)n;
    return status;
}

__attribute__((visibility("default"))) int64_t transmit(server_str *body, server_str *origin, server_str *uri,
                                                        void *pool, const orvex_browser_connection *connection,
                                                        int64_t arrived, server_str *out)
{
    char uri_text[512], origin_text[512], answer[2048], peer[INET_ADDRSTRLEN], local[INET_ADDRSTRLEN];
    struct in_addr peer_address = {connection->peer_address}, local_address = {connection->local_address};
    int64_t status = 200;

    if (uri->len == 8 && memcmp(uri->data, "/arrived", 8) == 0) {
        /* how long ago, by the monotonic clock, the module had the request whole */
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int n = snprintf(answer, sizeof answer, "{\"waited\":%lld}",
                         arrived > 0 ? (long long)((int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000 - arrived)
                                     : -1LL);
        return placed(pool, out, answer, n, 200);
    }
    json_escape_into(uri_text, sizeof uri_text, uri);
    json_escape_into(origin_text, sizeof origin_text, origin);
    if (uri->len > 8 && memcmp(uri->data, "/status/", 8) == 0)
        status = strtol((const char *)uri->data + 8, NULL, 10);
    if (uri->len == 6 && memcmp(uri->data, "/empty", 6) == 0)
        return 500;
    if (uri->len > 7 && memcmp(uri->data, "/sleep/", 7) == 0)
        sleep((unsigned)strtoul((const char *)uri->data + 7, NULL, 10));

    inet_ntop(AF_INET, &peer_address, peer, sizeof peer);
    inet_ntop(AF_INET, &local_address, local, sizeof local);
    int n = snprintf(answer, sizeof answer,
                     "{\"uri\":\"%s\",\"origin\":%s%s%s,\"peer\":\"%s:%u\",\"local\":\"%s:%u\",\"length\":%zu,"
                     "\"crc\":%u}",
                     uri_text, origin ? "\"" : "", origin ? origin_text : "null", origin ? "\"" : "", peer,
                     ntohs(connection->peer_port), local, ntohs(connection->local_port), body->len,
                     posix_cksum(body->data, body->len));
    return placed(pool, out, answer, n, status);
}

__attribute__((visibility("default"))) int64_t answerBeforeBody(server_str *origin, server_str *uri, void *pool,
                                                                const orvex_browser_connection *connection,
                                                                int64_t body_length, void **slot, server_str *out)
{
    char answer[64];
    const int has_body = body_length != 0;
    (void)origin;
    (void)connection;
    *slot = NULL;
    if (uri->len < 8 || memcmp(uri->data, "/refused", 8) != 0)
        return 0;
    int n = snprintf(answer, sizeof answer, "{\"refused\":true,\"body\":%s}", has_body ? "true" : "false");
    return placed(pool, out, answer, n, 403);
}

__attribute__((visibility("default"))) void releaseLargeBody(void *slot)
{
    (void)slot;
}

/* The server-wide functions the module calls besides transmit: accepted and reported. */
typedef void (*log_callback)(void *ctx, const char *message);

__attribute__((visibility("default"))) void setLanguage(log_callback log, void *ctx)
{
    log(ctx, "echo front: setLanguage");
}

__attribute__((visibility("default"))) const char *checkNginxConfig(const unsigned char *path, size_t len)
{
    (void)path;
    (void)len;
    return NULL;
}

__attribute__((visibility("default"))) void setPort(void)
{
}

__attribute__((visibility("default"))) void checkOldNginxProcess(log_callback log, void *ctx)
{
    log(ctx, "echo front: checkOldNginxProcess");
}

__attribute__((visibility("default"))) void setCrashHandlerHost(void)
{
}
