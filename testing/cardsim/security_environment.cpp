#include "testing/cardsim/security_environment.h"

namespace cardsim {

Response manage_security_environment(SecurityEnvironment& env, const Command& cmd)
{
  if (cmd.p1 == 0xF3) {
    env.clear();
    return Response::status(0x9000);
  }
  if (cmd.p1 == 0xF2 || cmd.p1 == 0xF4)
    return Response::status(0x9000);
  if (cmd.data.size() != 3 || cmd.data[1] != 0x01)
    return Response::status(0x6A80);
  if (cmd.p1 == 0x41 && cmd.p2 == 0xB6 && cmd.data[0] == 0x84)
    env.sign_ref = cmd.data[2];
  else if (cmd.p1 == 0x81 && cmd.p2 == 0xB6 && cmd.data[0] == 0x83)
    env.verify_ref = cmd.data[2];
  else if (cmd.p1 == 0x41 && cmd.p2 == 0xAA && cmd.data[0] == 0x80)
    env.hash = true;
  else
    return Response::status(0x6A86);
  return Response::status(0x9000);
}

}  // namespace cardsim
