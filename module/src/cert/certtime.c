/* Conversions between ASN.1 times and seconds since the epoch, always in UTC: timegm and gmtime_r
 * only, so the process environment (TZ) is never touched. */
#include <stdlib.h>
#include <string.h>

#include "module/src/cert/cert.h"
#include "UTCTime.h"

/* A time without a zone would be read as local time: refuse it (DER times end in "Z"). */
static int has_zone(const OCTET_STRING_t *text)
{
  if (!text || !text->buf || text->size < 1)
    return 0;
  if (text->buf[text->size - 1] == 'Z')
    return 1;
  return text->size >= 5 && (text->buf[text->size - 5] == '+' || text->buf[text->size - 5] == '-');
}

time_t time_of_generalized(const GeneralizedTime_t *value)
{
  if (!has_zone(value))
    return -1;
  return asn_GT2time(value, NULL, 1);
}

time_t time_of_utc(const UTCTime_t *value)
{
  if (!has_zone(value))
    return -1;
  return asn_UT2time(value, NULL, 1);
}

GeneralizedTime_t *generalized_of_time(time_t value, GeneralizedTime_t *out)
{
  struct tm broken;
  if (!gmtime_r(&value, &broken))
    return NULL;
  return asn_time2GT(out, &broken, 1);
}
