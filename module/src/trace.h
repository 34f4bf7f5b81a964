/* One-line trace formatters writing to standard error, for debugging the module by hand. */
#ifndef DIDAVO_TRACE_H
#define DIDAVO_TRACE_H

#include <stdint.h>

void log_fun(const char *file, int line, const char *function, const char *text, uint32_t old_value,
             uint32_t new_value);
void log_err(const char *file, int line, const char *function, const char *text, uint32_t code);
void log_msg(const char *name, const char *text);
void log_asn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_xxd(const char *title, const uint8_t *bytes, int count);
void log_str(const char *name, const char *label, const char *text);
void log_flg(const char *name, const char *label, int flag);
void log_num(const char *name, const char *label, int number);
void log_ptr(const char *name, const char *label, const void *pointer);
void log_arr(const char *name, const char *label, const uint8_t *bytes, int count);

#endif
