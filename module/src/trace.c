#include "module/src/trace.h"

#include <stdarg.h>
#include <stdio.h>

void log_fun(const char *file, int line, const char *function, const char *text, uint32_t old_value,
             uint32_t new_value)
{
  fprintf(stderr, "%s:%d: %s => %s [%08x => %08x]\n", file, line, function, text, old_value, new_value);
}

void log_err(const char *file, int line, const char *function, const char *text, uint32_t code)
{
  fprintf(stderr, "%s:%d: %s [%s] [%08x]\n", file, line, function, text, code);
}

void log_msg(const char *name, const char *text)
{
  fprintf(stderr, "%s: %s\n", name, text);
}

void log_asn(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void log_xxd(const char *title, const uint8_t *bytes, int count)
{
  fprintf(stderr, "\n%s", title);
  for (int i = 0; i < count; ++i)
    fprintf(stderr, "%02x ", bytes[i]);
  fputc('\n', stderr);
}

void log_str(const char *name, const char *label, const char *text)
{
  if (text == NULL)
    fprintf(stderr, "%s: %s (null)\n", name, label);
  else
    fprintf(stderr, "%s: %s \"%.255s\"\n", name, label, text);
}

void log_flg(const char *name, const char *label, int flag)
{
  fprintf(stderr, "%s: %s # %s | %08x\n", name, label, flag ? "TRUE" : "FALSE", (unsigned)flag);
}

void log_num(const char *name, const char *label, int number)
{
  fprintf(stderr, "%s: %s # %d | %08x\n", name, label, number, (unsigned)number);
}

void log_ptr(const char *name, const char *label, const void *pointer)
{
  fprintf(stderr, "%s: %s # %p\n", name, label, pointer);
}

/* Up to ten bytes in full; longer arrays show the first ten and, from 13 bytes on, the last three. */
void log_arr(const char *name, const char *label, const uint8_t *bytes, int count)
{
  if (bytes == NULL) {
    fprintf(stderr, "%s: %s # NULL[%d] <>\n", name, label, count);
    return;
  }
  fprintf(stderr, "%s: %s # %p[%d] <", name, label, (const void *)bytes, count);
  int head = count < 10 ? count : 10;
  for (int i = 0; i < head; ++i)
    fprintf(stderr, i == 0 ? "%02x" : " %02x", bytes[i]);
  if (count > 12)
    fprintf(stderr, " ... %02x %02x %02x", bytes[count - 3], bytes[count - 2], bytes[count - 1]);
  else if (count > 10)
    fprintf(stderr, " ...");
  fputs(">\n", stderr);
}
