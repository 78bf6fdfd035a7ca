// The X11 bridge's decoding of what other processes send, on a private X server: client
// messages as window messages and copy-data requests, and the copy-data record that a
// sender leaves on its window. A decoded message carries exactly the numbers of the wire
// format; a request is read once within its cap and always answered; and a window message
// sent through the bridge arrives as it was sent.
//
// Input: the event (type, message type, format, five data words, which sender), the record
// on the sender's window (its type, its format, the bytes), the receiver's cap and answer,
// then a window message to send.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "fuzz/fuzz_support.h"
#include "support/xvfb_display.h"

namespace {

using fuzzing::FuzzInput;
using platform::NativeWindow;
using platform::XConnection;

constexpr uint64_t kLow32 = 0xffffffffu;
constexpr size_t kBridgeCap = 64 * 1024;

struct Peers {
  testing_support::XvfbDisplay display;
  std::unique_ptr<XConnection> receiver;
  std::unique_ptr<XConnection> sender;
  NativeWindow to = 0;
  NativeWindow from = 0;
  Atom windowMessage = 0;
  Atom copyData = 0;
  Atom copyDataDone = 0;
};

Peers* g_peers = nullptr;

uint64_t Joined(long low, long high) {
  return (static_cast<uint64_t>(high) & kLow32) << 32 | (static_cast<uint64_t>(low) & kLow32);
}

// The answer to a copy-data request that reached the sender, if any.
bool TakeAnswer(XEvent* answer) {
  XSync(g_peers->sender->display(), False);
  bool found = false;
  XEvent event;
  while (XCheckTypedWindowEvent(g_peers->sender->display(), g_peers->from, ClientMessage, &event)) {
    if (event.xclient.message_type == g_peers->copyDataDone) {
      *answer = event;
      found = true;
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_peers = new Peers;
  FUZZ_CHECK(g_peers->display.ok());
  g_peers->receiver = XConnection::Open();
  g_peers->sender = XConnection::Open();
  FUZZ_CHECK(g_peers->receiver && g_peers->sender);
  g_peers->to = g_peers->receiver->CreateTopLevelWindow("receiver", 10, 10);
  g_peers->from = g_peers->sender->CreateTopLevelWindow("sender", 10, 10);
  FUZZ_CHECK(g_peers->to && g_peers->from);
  Display* display = g_peers->receiver->display();
  g_peers->windowMessage = XInternAtom(display, platform::kWindowMessageAtom, False);
  g_peers->copyData = XInternAtom(display, platform::kCopyDataAtom, False);
  g_peers->copyDataDone = XInternAtom(display, platform::kCopyDataDoneAtom, False);
  // The server ends with the process; the connections are closed before it.
  std::atexit([] {
    g_peers->receiver.reset();
    g_peers->sender.reset();
    delete g_peers;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  Peers& peers = *g_peers;

  XEvent event{};
  const uint64_t type = input.Number(1);
  event.type = type & 1 ? ClientMessage : static_cast<int>(type >> 1);
  event.xclient.window = peers.to;
  const Atom types[] = {peers.windowMessage, peers.copyData, peers.copyDataDone,
                        static_cast<Atom>(input.Number(4))};
  event.xclient.message_type = types[input.Number(1) % 4];
  const int formats[] = {32, 8, 16, static_cast<int>(input.Number(1))};
  event.xclient.format = formats[input.Number(1) % 4];
  for (long& word : event.xclient.data.l) word = static_cast<long>(input.Number(8));
  const uint64_t senderChoice = input.Number(1) % 3;
  if (senderChoice == 0) event.xclient.data.l[0] = static_cast<long>(peers.from);
  if (senderChoice == 1) event.xclient.data.l[0] = static_cast<long>(peers.to);

  const bool recordTyped = input.Number(1) % 4 != 0;
  const bool recordBytes = input.Number(1) % 4 != 0;
  const std::string record = input.Piece();
  Display* senderDisplay = peers.sender->display();
  if (recordBytes) {
    XChangeProperty(senderDisplay, peers.from, peers.copyData,
                    recordTyped ? peers.copyData : XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(record.data()),
                    static_cast<int>(record.size()));
  } else {
    std::vector<long> words(record.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint8_t>(record[4 * i]);
    XChangeProperty(senderDisplay, peers.from, peers.copyData,
                    recordTyped ? peers.copyData : XA_STRING, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(words.data()),
                    static_cast<int>(words.size()));
  }
  XSync(senderDisplay, False);
  const size_t cap = static_cast<size_t>(input.Number(3));
  const int answer = static_cast<int>(static_cast<int32_t>(input.Number(4)));

  const bool isClientMessage = event.type == ClientMessage;
  platform::WindowMessage message;
  const bool decoded = peers.receiver->DecodeWindowMessage(event, &message);
  FUZZ_CHECK(decoded == (isClientMessage && event.xclient.message_type == peers.windowMessage &&
                         event.xclient.format == 32));
  if (decoded) {
    const long* l = event.xclient.data.l;
    FUZZ_CHECK(message.window == peers.to);
    FUZZ_CHECK(message.message == (static_cast<uint64_t>(l[0]) & kLow32));
    FUZZ_CHECK(message.wParam == Joined(l[1], l[2]));
    FUZZ_CHECK(message.lParam == Joined(l[3], l[4]));
  }

  const bool request =
      isClientMessage && event.xclient.message_type == peers.copyData && event.xclient.format == 32;
  FUZZ_CHECK(peers.receiver->IsCopyDataRequest(event) == request);
  int calls = 0;
  platform::CopyData taken;
  const bool handled =
      peers.receiver->HandleCopyData(event, cap, [&](const platform::CopyData& copy) {
        ++calls;
        taken = copy;
        return answer;
      });
  FUZZ_CHECK(handled == request);
  const bool fromSender = (static_cast<uint64_t>(event.xclient.data.l[0]) & kLow32) == peers.from;
  const bool readable = request && fromSender && recordTyped && recordBytes;
  FUZZ_CHECK(calls == (readable ? 1 : 0));
  if (readable) {
    const size_t limit = std::min(cap, kBridgeCap);
    FUZZ_CHECK(taken.sender == peers.from);
    FUZZ_CHECK(taken.dwData == Joined(event.xclient.data.l[1], event.xclient.data.l[2]));
    FUZZ_CHECK(taken.bytes == record.substr(0, limit));
    FUZZ_CHECK(taken.truncated == (record.size() > limit));
  }
  XEvent reply;
  const bool answered = TakeAnswer(&reply);
  if (request && fromSender) {
    FUZZ_CHECK(answered);
    FUZZ_CHECK(static_cast<NativeWindow>(reply.xclient.data.l[0]) == peers.to);
    FUZZ_CHECK((static_cast<uint64_t>(reply.xclient.data.l[1]) & kLow32) ==
               (static_cast<uint64_t>(event.xclient.data.l[3]) & kLow32));
    const int result = readable ? answer : platform::kX11Failed;
    FUZZ_CHECK(static_cast<int32_t>(static_cast<uint32_t>(reply.xclient.data.l[2])) == result);
  } else {
    FUZZ_CHECK(!answered);
  }

  const uint32_t number = static_cast<uint32_t>(input.Number(4));
  const uint64_t wParam = input.Number(8);
  const uint64_t lParam = input.Number(8);
  FUZZ_CHECK(peers.sender->SendWindowMessage(peers.to, number, wParam, lParam) == platform::kX11Ok);
  // Answers to requests that named the receiver as their sender may be queued before it.
  XEvent arrived;
  do {
    FUZZ_CHECK(peers.receiver->WaitEvent(&arrived, 5000));
  } while (!peers.receiver->DecodeWindowMessage(arrived, &message));
  FUZZ_CHECK(message.window == peers.to && message.message == number && message.wParam == wParam &&
             message.lParam == lParam);
  return 0;
}
