// Serves simulated cards to pcscd through vsmartcard's vpcd driver, one TCP connection per reader
// slot (PORT and PORT+1 on 127.0.0.1). Frames are a 2-byte big-endian length and a payload; a 1-byte
// payload is a control code (00 power off, 01 power on, 02 reset, 04 ATR), anything else a command APDU.
//
// usage: cardsim-vpcd [--connect] PORT PIN-VALUE-HEX PUK-VALUE-HEX
// Without --connect (vpcd's reverse mode) the bridge listens and vpcd connects to it. With --connect
// (forward mode) vpcd listens and the bridge connects: a connection inserts the card, closing it
// removes the card. SIGUSR1 removes the card of slot 0, SIGUSR2 inserts it again; the card keeps
// its state across the replug, as a real card keeps its files.
// CARDSIM_SLOTS picks the personalities of the slots (default "vuder,blank"; see personalities.h); with
// one name the second reader stays empty (forward mode) or holds a blank card (reverse mode, where vpcd
// needs both ports answered).
// Prints "ready" once both slots are served; runs until SIGTERM or SIGINT. With CARDSIM_TRANSCRIPT set,
// slot 0's exchanges are written to that file. With CARDSIM_KEY_SLOTS ("0,3") those key slots of a
// VU_DER K token hold key pairs. In forward mode, with CARDSIM_SILENT_ON (a command's first bytes in hex,
// e.g. "80F0"), the card of slot 0 stops answering at the first command that begins with them, as a card
// that hangs: it answers nothing more until it is removed (SIGUSR1); after SIGUSR2 it answers again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "testing/cardsim/hex.h"
#include "testing/cardsim/recording_card.h"
#include "testing/cardsim/personalities.h"

namespace {

using cardsim::Bytes;

// vpcd sends a frame's length and its payload in two writes: with our acknowledgement delayed, the
// payload waits for it (tens of milliseconds per command). Each read acknowledges at once.
bool read_all(int fd, uint8_t* into, size_t len)
{
  while (len > 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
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

// The command at which a card goes silent, once.
struct Silence {
  Bytes prefix;
  std::atomic<bool> fired{false};

  bool silences(const Bytes& command)
  {
    return !prefix.empty() && command.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), command.begin()) && !fired.exchange(true);
  }
};

// Holds the command unanswered until the connection goes (the card is removed).
void stay_silent(int fd)
{
  uint8_t ignored[256];
  while (read(fd, ignored, sizeof ignored) > 0) {
  }
}

void serve_connection(int fd, cardsim::Card& card, Silence* silence = nullptr)
{
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
    if (silence != nullptr && silence->silences(payload)) {
      stay_silent(fd);
      return;
    }
    if (!write_frame(fd, card.transmit(payload)))
      return;
  }
}

sockaddr_in loopback(int port)
{
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int listen_on(int port)
{
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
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

// Forward mode: one slot's connection to vpcd, made while the card is inserted.
class ForwardSlot {
public:
  ForwardSlot(int port, std::shared_ptr<cardsim::Card> card, Silence* silence = nullptr)
      : port_(port), card_(std::move(card)), silence_(silence) {}

  // Connects (retrying while vpcd is not yet listening); false when it never answered.
  bool insert()
  {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
      return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = loopback(port_);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        std::thread([this, fd] { serve(fd); }).detach();
        return true;
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Returns once the connection is closed, so that an insert right after it connects anew.
  void remove()
  {
    std::unique_lock lock(mutex_);
    if (fd_ >= 0)
      shutdown(fd_, SHUT_RDWR);  // the serving thread closes it
    closed_.wait(lock, [this] { return fd_ < 0; });
  }

private:
  void serve(int fd)
  {
    serve_connection(fd, *card_, silence_);
    std::lock_guard lock(mutex_);
    close(fd);
    if (fd_ == fd)
      fd_ = -1;
    closed_.notify_all();
  }

  int port_;
  std::shared_ptr<cardsim::Card> card_;
  Silence* silence_;
  std::mutex mutex_;
  std::condition_variable closed_;
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv)
{
  bool forward = argc > 1 && std::strcmp(argv[1], "--connect") == 0;
  if (forward) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s [--connect] PORT PIN-VALUE-HEX PUK-VALUE-HEX\n", argv[0]);
    return 1;
  }
  int port = std::atoi(argv[1]);
  cardsim::TokenSecrets secrets{cardsim::from_hex(argv[2]), cardsim::from_hex(argv[3])};
  const char* slots = std::getenv("CARDSIM_SLOTS");
  auto cards = cardsim::make_personalities(slots != nullptr ? slots : "vuder,blank", secrets,
                                           std::getenv("CARDSIM_KEY_SLOTS"));
  if (!cards) {
    std::fprintf(stderr, "cardsim-vpcd: CARDSIM_SLOTS names %s; known: %s\n", slots,
                 cardsim::personality_names().c_str());
    return 1;
  }
  if (const char* transcript = std::getenv("CARDSIM_TRANSCRIPT"))
    cards->first = std::make_shared<cardsim::RecordingCard>(cards->first, transcript);

  std::signal(SIGPIPE, SIG_IGN);
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
    sigaddset(&wanted, sig);
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);

  Silence silence;
  if (const char* prefix = std::getenv("CARDSIM_SILENT_ON"))
    silence.prefix = cardsim::from_hex(prefix);
  std::unique_ptr<ForwardSlot> first, second;
  if (forward) {
    first = std::make_unique<ForwardSlot>(port, cards->first, &silence);
    second = std::make_unique<ForwardSlot>(port + 1, cards->second);
    if (!first->insert() || (cards->second && !second->insert())) {
      std::fprintf(stderr, "cardsim-vpcd: vpcd does not listen on %d/%d\n", port, port + 1);
      return 2;
    }
  } else {
    int a = listen_on(port), b = listen_on(port + 1);
    std::thread(serve_slot, a, cards->first).detach();
    std::thread(serve_slot, b, cards->second ? cards->second : cardsim::make_personality("blank", secrets, nullptr))
        .detach();
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int sig = 0;
    sigwait(&wanted, &sig);
    if (sig == SIGUSR1 && first)
      first->remove();
    else if (sig == SIGUSR2 && first)
      first->insert();
    else if (sig == SIGTERM || sig == SIGINT)
      return 0;
  }
}
