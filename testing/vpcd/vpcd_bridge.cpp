// Serves simulated cards to pcscd through vsmartcard's vpcd driver in reverse mode: vpcd connects
// to this program, one TCP connection per reader slot (PORT and PORT+1 on 127.0.0.1). Frames are a
// 2-byte big-endian length and a payload; a 1-byte payload is a control code (00 power off,
// 01 power on, 02 reset, 04 ATR), anything else a command APDU.
//
// usage: cardsim-vpcd PORT PIN-VALUE-HEX PUK-VALUE-HEX
// Slot 0 holds a personalised VU_DER K token, slot 1 a blank card. Prints "ready" once both ports
// listen; runs until SIGTERM or SIGINT. With CARDSIM_TRANSCRIPT set, the token's exchanges are
// written to that file. With CARDSIM_KEY_SLOTS ("0,3") those key slots of the token hold key pairs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "testing/cardsim/hex.h"
#include "testing/cardsim/recording_card.h"
#include "testing/cardsim/vuder_card.h"

namespace {

using cardsim::Bytes;

bool read_all(int fd, uint8_t* into, size_t len)
{
  while (len > 0) {
    ssize_t n = read(fd, into, len);
    if (n <= 0)
      return false;
    into += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool write_frame(int fd, const Bytes& payload)
{
  Bytes frame = {static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

void serve_connection(int fd, cardsim::Card& card)
{
  for (;;) {
    uint8_t header[2];
    if (!read_all(fd, header, 2))
      return;
    size_t len = static_cast<size_t>(header[0] << 8 | header[1]);
    Bytes payload(len);
    if (len != 0 && !read_all(fd, payload.data(), len))
      return;
    if (len == 1) {
      switch (payload[0]) {
      case 0x00:
      case 0x01:
      case 0x02: card.reset(); break;
      case 0x04:
        if (!write_frame(fd, card.atr()))
          return;
        break;
      default: break;
      }
      continue;
    }
    if (!write_frame(fd, card.transmit(payload)))
      return;
  }
}

int listen_on(int port)
{
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    std::perror("listen");
    std::exit(2);
  }
  return fd;
}

void serve_slot(int listener, std::shared_ptr<cardsim::Card> card)
{
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
      continue;
    serve_connection(fd, *card);
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT PIN-VALUE-HEX PUK-VALUE-HEX\n", argv[0]);
    return 1;
  }
  int port = std::atoi(argv[1]);
  auto personalised = cardsim::VuderCard::personalised(cardsim::from_hex(argv[2]), cardsim::from_hex(argv[3]));
  // CARDSIM_KEY_SLOTS: comma-separated key slots that hold a key pair from the start, e.g. "0,3".
  if (const char* slots = std::getenv("CARDSIM_KEY_SLOTS")) {
    for (const char* at = slots; *at != '\0';) {
      char* end = nullptr;
      long slot = std::strtol(at, &end, 10);
      if (end == at)
        break;
      personalised->add_key_file(static_cast<int>(slot));
      at = *end == ',' ? end + 1 : end;
    }
  }
  std::shared_ptr<cardsim::Card> token(std::move(personalised));
  if (const char* transcript = std::getenv("CARDSIM_TRANSCRIPT"))
    token = std::make_shared<cardsim::RecordingCard>(token, transcript);
  std::shared_ptr<cardsim::Card> blank(cardsim::VuderCard::blank());
  int first = listen_on(port), second = listen_on(port + 1);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread(serve_slot, first, token).detach();
  std::thread(serve_slot, second, blank).detach();
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
