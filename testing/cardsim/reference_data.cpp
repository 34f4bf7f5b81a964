#include "testing/cardsim/reference_data.h"

namespace cardsim {

Response verify_reference(ReferenceData& ref, const Bytes& data)
{
  if (ref.tries == 0)
    return Response::status(0x6983);
  if (data.empty())
    return Response::status(ref.verified ? 0x9000 : static_cast<uint16_t>(0x63C0 | ref.tries));
  if (data == ref.value) {
    ref.tries = ref.max_tries;
    ref.verified = true;
    return Response::status(0x9000);
  }
  ref.verified = false;
  if (--ref.tries == 0)
    return Response::status(0x6983);
  return Response::status(static_cast<uint16_t>(0x63C0 | ref.tries));
}

}  // namespace cardsim
