#include "Platform/system/x11_bridge.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "Platform/system/x11_atoms.h"

namespace platform {

namespace {

// Xlib keeps format-32 items in C longs, which are 64 bits wide on 64-bit Linux, though only 32
// bits travel. Values are masked with this on both sides.
constexpr unsigned long kLow32 = 0xffffffffUL;
// Larger records would need the big-requests extension; no peer sends more than a few KiB.
constexpr size_t kMaxCopyDataBytes = 64 * 1024;
// How often a copy-data sender looks whether its receiver still exists.
constexpr int kReceiverCheckMs = 250;

// XSetErrorHandler is process-wide: one handler counts the errors of our own connections
// (windows of other processes may vanish at any moment) and leaves every other display to
// the handler that was there before (GDK's, or Xlib's default).
std::mutex g_errorMutex;
// Being in this map is what marks a display as ours. The map is never freed, so an error that
// arrives while the process is ending still finds it. Access needs g_errorMutex.
std::unordered_map<Display*, unsigned long>& ErrorCounts() {
  static auto* counts = new std::unordered_map<Display*, unsigned long>();
  return *counts;
}
XErrorHandler g_previousHandler = nullptr;

// The inner block releases the mutex before the previous handler runs, so foreign code is never
// called with it held.
int OnXError(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    auto it = ErrorCounts().find(display);
    if (it != ErrorCounts().end()) {
      ++it->second;
      return 0;
    }
  }
  return g_previousHandler ? g_previousHandler(display, event) : 0;
}

// Installing once matters: a second call could record OnXError as its own predecessor, and errors
// of other displays would then recurse without end.
void InstallErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { g_previousHandler = XSetErrorHandler(OnXError); });
}

unsigned long ErrorCount(Display* display) {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  auto it = ErrorCounts().find(display);
  return it == ErrorCounts().end() ? 0 : it->second;
}

// The low half goes first: 0x100000002 is sent as low 2 and high 1. Join puts the halves together
// again.
void SplitInto(uint64_t value, long* low, long* high) {
  *low = static_cast<long>(value & kLow32);
  *high = static_cast<long>((value >> 32) & kLow32);
}

uint64_t Join(long low, long high) {
  // Masking both halves removes the sign extension of received longs: a low half of 0xffffffff
  // arrives as -1 and would otherwise overwrite the high half.
  return (static_cast<uint64_t>(high) & kLow32) << 32 | (static_cast<uint64_t>(low) & kLow32);
}

// Rounded up, so that a wait never ends before its deadline.
long long MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // With 0.4 ms left this gives 1, not 0, which the wait loops would take as expired. A passed
  // deadline gives 0 or less.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
      .count();
}

// Format 32 means five longs in data.l. Those the caller does not set go out as 0.
XEvent MakeClientMessage(Window window, Atom type) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  return event;
}

// What identifies the answer to one request. The sequence is already cut to 32 bits, as the
// predicate compares it with a masked value.
struct DoneMatch {
  Window window;
  Atom type;
  unsigned long sequence;
};

// Xlib calls this with the display locked, so it must not call Xlib itself. The sequence
// comparison keeps a late answer to a request that timed out from being taken for the current one.
Bool IsMatchingDone(Display*, XEvent* event, XPointer arg) {
  const auto* match = reinterpret_cast<const DoneMatch*>(arg);
  return event->type == ClientMessage && event->xclient.window == match->window &&
         event->xclient.message_type == match->type && event->xclient.format == 32 &&
         (static_cast<unsigned long>(event->xclient.data.l[1]) & kLow32) == match->sequence;
}

}  // namespace

void InitX11Threads() {
  XInitThreads();
}

std::unique_ptr<XConnection> XConnection::Open(int* error) {
  // Set up front, so that each early return reports it; only a finished connection replaces it.
  if (error) *error = kX11NoDisplay;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  // Xlib's thread support has to be set up before the display is opened. Repeated calls do no
  // harm.
  InitX11Threads();
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  InstallErrorHandler();
  {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    // Registered before the constructor runs, so errors from its first requests are already
    // counted here and do not reach the handler of other displays, which may end the process.
    ErrorCounts()[display] = 0;
  }
  if (error) *error = kX11Ok;
  return std::unique_ptr<XConnection>(new XConnection(display));
}

// The atoms are interned once and kept, which spares the later checks a round trip to the server.
// They stay valid as long as the connection.
XConnection::XConnection(Display* display) : display_(display) {
  windowMessageAtom_ = Intern(kWindowMessageAtom);
  copyDataAtom_ = Intern(kCopyDataAtom);
  copyDataDoneAtom_ = Intern(kCopyDataDoneAtom);
  wmProtocolsAtom_ = Intern("WM_PROTOCOLS");
  wmDeleteWindowAtom_ = Intern("WM_DELETE_WINDOW");
}

XConnection::~XConnection() {
  // Errors of requests still under way arrive here, while the connection is still ours;
  // closing then sends nothing that could fail, and its address may be handed out again.
  XSync(display_, False);
  {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    ErrorCounts().erase(display_);
  }
  XCloseDisplay(display_);
}

unsigned long XConnection::Intern(const char* name) const {
  // False asks the server to create an unknown atom, so a name can be used before the other side
  // has ever mentioned it.
  return XInternAtom(display_, name, False);
}

NativeWindow XConnection::Root() const {
  return DefaultRootWindow(display_);
}

int XConnection::ConnectionFd() const {
  return ConnectionNumber(display_);
}

// True means that a request failed. X errors arrive asynchronously, so XSync waits until the
// server has handled everything sent; without it the count would be read too early. Each call
// therefore costs a round trip, and the callback has finished when it returns.
bool XConnection::Trapped(const std::function<void()>& requests) {
  unsigned long before = ErrorCount(display_);
  requests();
  XSync(display_, False);
  return ErrorCount(display_) != before;
}

// The window is created unmapped; ShowWindow makes it appear.
NativeWindow XConnection::CreateTopLevelWindow(const std::string& title, int width, int height) {
  int screen = DefaultScreen(display_);
  Window window = XCreateSimpleWindow(display_, Root(), 0, 0, width, height, 0,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
  if (!window) return 0;
  XStoreName(display_, window, title.c_str());
  ::Atom protocols[] = {wmDeleteWindowAtom_};
  // With this protocol a window manager sends a message when the user closes the window, which
  // IsDeleteRequest recognises, instead of cutting the connection.
  XSetWMProtocols(display_, window, protocols, 1);
  // Client messages need no mask: those sent with an empty event mask go to the client that
  // created the window.
  XSelectInput(display_, window, StructureNotifyMask);
  // Others may look for the window as soon as this returns.
  XSync(display_, False);
  return window;
}

bool XConnection::IsDeleteRequest(const XEvent& event) const {
  return event.type == ClientMessage && event.xclient.message_type == wmProtocolsAtom_ &&
         event.xclient.format == 32 &&
         static_cast<unsigned long>(event.xclient.data.l[0]) == wmDeleteWindowAtom_;
}

// Asks the server each time, so the answer can be outdated at once: another process may destroy
// its window right after. The error for a missing window is only counted by OnXError.
bool XConnection::IsWindow(NativeWindow window) {
  if (!window) return false;
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) != 0;
}

bool XConnection::IsVisible(NativeWindow window) {
  if (!window) return false;
  XWindowAttributes attributes;
  // A mapped window with an unmapped ancestor is not viewable and so counts as not visible.
  return XGetWindowAttributes(display_, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

bool XConnection::SetOwnIdProperty(NativeWindow window, const char* name) {
  if (!window) return false;
  // Xlib reads format-32 property data as longs, so the value must be a long even though 32 bits
  // are stored.
  long value = static_cast<long>(window);
  ::Atom property = Intern(name);
  return !Trapped([&] {
    XChangeProperty(display_, window, property, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  });
}

bool XConnection::RemoveProperty(NativeWindow window, const char* name) {
  if (!window) return false;
  ::Atom property = Intern(name);
  return !Trapped([&] { XDeleteProperty(display_, window, property); });
}

bool XConnection::HasOwnIdProperty(NativeWindow window, const char* name) {
  if (!window) return false;
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, Intern(name), 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success)
    return false;
  // The window must name itself, so an id left on or copied to another window does not count. The
  // order of the tests matters: data is looked at only once exactly one item is known to be there.
  bool own = type == XA_WINDOW && format == 32 && count == 1 &&
             reinterpret_cast<unsigned long*>(data)[0] == window;
  if (data) XFree(data);
  return own;
}

std::string XConnection::GetWindowClass(NativeWindow window) {
  if (!window) return {};
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(display_, window, &hint)) return {};
  // Copied before both strings, which Xlib allocated separately, are freed.
  std::string resClass = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return resClass;
}

bool XConnection::SetWindowClass(NativeWindow window, const std::string& resName,
                                 const std::string& resClass) {
  if (!window) return false;
  // XClassHint takes writable pointers, hence the local copies; they outlive the request because
  // Trapped runs it before returning.
  std::string name = resName, cls = resClass;
  XClassHint hint{name.data(), cls.data()};
  return !Trapped([&] { XSetClassHint(display_, window, &hint); });
}

// A window manager may wrap a program's window in frames, so a child of the root is often not the
// window that carries the properties. The first window with one of the marks is returned, or
// topLevel itself when none has any.
NativeWindow XConnection::ClientWindowOf(NativeWindow topLevel,
                                         const std::vector<unsigned long>& marks) {
  // Depth-first below the top-level window, topmost child first, as deep as frames nest.
  std::vector<std::pair<Window, int>> pending{{topLevel, 0}};
  while (!pending.empty()) {
    auto [window, depth] = pending.back();
    pending.pop_back();
    int count = 0;
    ::Atom* properties = XListProperties(display_, window, &count);
    bool marked = false;
    for (int i = 0; i < count && !marked; ++i)
      marked = std::find(marks.begin(), marks.end(), properties[i]) != marks.end();
    if (properties) XFree(properties);
    if (marked) return window;
    // Windows at depth 4 are still checked for marks, but their children are not, which bounds the
    // number of requests.
    if (depth >= 4) continue;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int childCount = 0;
    // A window may vanish during the walk; it is skipped and the search goes on with the rest.
    if (!XQueryTree(display_, window, &root, &parent, &children, &childCount)) continue;
    // Children come bottom to top; the last pushed is visited first.
    for (unsigned int i = 0; i < childCount; ++i) pending.push_back({children[i], depth + 1});
    if (children) XFree(children);
  }
  return topLevel;
}

std::vector<NativeWindow> XConnection::TopLevelWindows() {
  std::vector<NativeWindow> result;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, Root(), &root, &parent, &children, &count)) return result;
  // Window managers put WM_STATE on the client windows they manage. The two properties of our own
  // also find windows when no window manager runs.
  std::vector<unsigned long> marks{Intern("WM_STATE"), Intern(kLauncherWindowProperty),
                                   Intern(kGameWindowProperty)};
  // The server lists children bottom to top, so counting down puts the topmost first: with three
  // children i runs 2, 1, 0. With none the loop does not start, although i is unsigned.
  for (unsigned int i = count; i-- > 0;) result.push_back(ClientWindowOf(children[i], marks));
  if (children) XFree(children);
  return result;
}

std::vector<NativeWindow> XConnection::FindWindowsByProperty(const char* name) {
  std::vector<NativeWindow> found;
  for (NativeWindow window : TopLevelWindows())
    if (HasOwnIdProperty(window, name)) found.push_back(window);
  return found;
}

// With several matches the topmost wins, as TopLevelWindows lists windows from the top; 0 means
// none.
NativeWindow XConnection::FindWindowByProperty(const char* name) {
  for (NativeWindow window : TopLevelWindows())
    if (HasOwnIdProperty(window, name)) return window;
  return 0;
}

NativeWindow XConnection::FindWindowByClass(const std::string& resClass) {
  for (NativeWindow window : TopLevelWindows())
    if (GetWindowClass(window) == resClass) return window;
  return 0;
}

// One-way: success means that the server accepted the event and the window still exists, not that
// the receiver has handled it.
int XConnection::SendWindowMessage(NativeWindow to, uint32_t message, uint64_t wParam,
                                   uint64_t lParam) {
  if (!to) return kX11BadWindow;
  XEvent event = MakeClientMessage(to, windowMessageAtom_);
  event.xclient.data.l[0] = static_cast<long>(message);
  SplitInto(wParam, &event.xclient.data.l[1], &event.xclient.data.l[2]);
  SplitInto(lParam, &event.xclient.data.l[3], &event.xclient.data.l[4]);
  bool failed = Trapped([&] { XSendEvent(display_, to, False, NoEventMask, &event); });
  // Another error handler may stand in for ours for a moment (GDK's traps), so the window's
  // existence is the final word.
  if (failed || !IsWindow(to)) return kX11BadWindow;
  return kX11Ok;
}

// When the event is something else, *out is left untouched. Type and format are both checked
// before the data is read as longs.
bool XConnection::DecodeWindowMessage(const XEvent& event, WindowMessage* out) const {
  if (event.type != ClientMessage || event.xclient.message_type != windowMessageAtom_ ||
      event.xclient.format != 32)
    return false;
  const long* l = event.xclient.data.l;
  out->window = event.xclient.window;
  out->message = static_cast<uint32_t>(static_cast<unsigned long>(l[0]) & kLow32);
  out->wParam = Join(l[1], l[2]);
  out->lParam = Join(l[3], l[4]);
  return true;
}

// Blocks until the receiver answers, disappears or the time runs out. The result is the receiver's
// own number or one of the kX11 codes. The answer is addressed to from, so that window must belong
// to this connection.
int XConnection::SendCopyData(NativeWindow from, NativeWindow to, uint64_t dwData,
                              const std::string& bytes, int timeoutMs) {
  if (!from || !to) return kX11BadWindow;
  if (bytes.size() > kMaxCopyDataBytes) return kX11Failed;
  // Cut to the 32 bits that travel, so that the comparison in IsMatchingDone still holds after the
  // counter passes that range.
  unsigned long sequence = nextSequence_++ & kLow32;
  XEvent event = MakeClientMessage(to, copyDataAtom_);
  event.xclient.data.l[0] = static_cast<long>(from);
  SplitInto(dwData, &event.xclient.data.l[1], &event.xclient.data.l[2]);
  event.xclient.data.l[3] = static_cast<long>(sequence);
  // The server handles one connection's requests in order, so the record is in place before the
  // receiver can see the message.
  bool failed = Trapped([&] {
    XChangeProperty(display_, from, copyDataAtom_, copyDataAtom_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    XSendEvent(display_, to, False, NoEventMask, &event);
  });
  int result = kX11BadWindow;
  if (!failed && IsWindow(to)) {
    DoneMatch match{from, copyDataDoneAtom_, sequence};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    result = kX11Timeout;
    for (;;) {
      XEvent done;
      // Removes only the matching answer; other events stay queued in order for WaitEvent. Looking
      // before the deadline check gives even a timeout of 0 one chance.
      if (XCheckIfEvent(display_, &done, IsMatchingDone, reinterpret_cast<XPointer>(&match))) {
        // Going through 32 bits restores the sign: 0xffffffff becomes -1.
        result = static_cast<int32_t>(static_cast<uint32_t>(done.xclient.data.l[2] & kLow32));
        break;
      }
      long long left = MillisecondsUntil(deadline);
      if (left <= 0) break;
      if (!IsWindow(to)) {
        result = kX11BadWindow;
        break;
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      // Waits in slices so that a receiver that has gone is noticed: with 600 ms left and nothing
      // arriving, the waits are about 250, 250 and 100 ms.
      poll(&fd, 1, static_cast<int>(std::min<long long>(left, kReceiverCheckMs)));
    }
  }
  // Done on success, failure and timeout alike. A receiver that comes too late finds no record and
  // answers kX11Failed with the old sequence, which no later request matches.
  Trapped([&] { XDeleteProperty(display_, from, copyDataAtom_); });
  return result;
}

bool XConnection::IsCopyDataRequest(const XEvent& event) const {
  return event.type == ClientMessage && event.xclient.message_type == copyDataAtom_ &&
         event.xclient.format == 32;
}

// False only means that the event was not a copy-data request. A request is answered even when its
// record cannot be read, so the sender need not wait for its timeout.
bool XConnection::HandleCopyData(const XEvent& event, size_t maxBytes,
                                 const std::function<int(const CopyData&)>& handler) {
  if (!IsCopyDataRequest(event)) return false;
  const long* l = event.xclient.data.l;
  CopyData data;
  data.sender = static_cast<unsigned long>(l[0]) & kLow32;
  data.dwData = Join(l[1], l[2]);
  unsigned long sequence = static_cast<unsigned long>(l[3]) & kLow32;

  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* bytes = nullptr;
  bool read = false;
  // The caller can lower the limit but not raise it above what SendCopyData accepts.
  maxBytes = std::min(maxBytes, kMaxCopyDataBytes);
  // One read gives the length and the bytes together, so the sender cannot change the
  // record between a size check and the copy.
  if (XGetWindowProperty(display_, data.sender, copyDataAtom_, 0,
                         static_cast<long>((maxBytes + 3) / 4), False, copyDataAtom_, &type,
                         &format, &count, &after, &bytes) == Success &&
      type == copyDataAtom_ && format == 8) {
    // The server is asked in units of four bytes: a limit of 10 requests three units and may
    // return 12 bytes, of which 10 are kept and the record is marked truncated.
    size_t taken = std::min<size_t>(count, maxBytes);
    data.bytes.assign(reinterpret_cast<const char*>(bytes), taken);
    data.truncated = after > 0 || count > maxBytes;
    read = true;
  }
  if (bytes) XFree(bytes);

  // The sender is blocked while the handler runs. The handler also gets truncated records and must
  // look at data.truncated itself.
  int result = read ? handler(data) : kX11Failed;
  XEvent answer = MakeClientMessage(data.sender, copyDataDoneAtom_);
  answer.xclient.data.l[0] = static_cast<long>(event.xclient.window);
  answer.xclient.data.l[1] = static_cast<long>(sequence);
  // Passing through uint32_t sends a negative result as its 32-bit pattern, which SendCopyData
  // turns back into the same number.
  answer.xclient.data.l[2] = static_cast<long>(static_cast<uint32_t>(result));
  Trapped([&] { XSendEvent(display_, data.sender, False, NoEventMask, &answer); });
  return true;
}

bool XConnection::ShowWindow(NativeWindow window) {
  if (!window) return false;
  return !Trapped([&] { XMapRaised(display_, window); }) && IsWindow(window);
}

NativeWindow XConnection::TransientFor(NativeWindow window) {
  if (!window) return 0;
  Window owner = 0;
  bool found = false;
  if (Trapped([&] { found = XGetTransientForHint(display_, window, &owner) != 0; })) return 0;
  return found ? owner : 0;
}

NativeWindow XConnection::TopmostTransientOf(NativeWindow owner) {
  if (!owner) return 0;
  for (NativeWindow window : TopLevelWindows()) {
    if (window == owner || !IsVisible(window)) continue;
    // Bounded: a loop of hints set by a careless client must not hang the walk.
    NativeWindow above = TransientFor(window);
    for (int depth = 0; above && depth < 16; ++depth) {
      if (above == owner) return window;
      above = TransientFor(above);
    }
  }
  return 0;
}

bool XConnection::HasWindowManager() {
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, Root(), Intern("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) != Success)
    return false;
  NativeWindow check = 0;
  if (type == XA_WINDOW && format == 32 && count == 1)
    check = reinterpret_cast<unsigned long*>(data)[0];
  if (data) XFree(data);
  // A window manager that has gone leaves the root's property behind, not its check window.
  return check != 0 && HasOwnIdProperty(check, "_NET_SUPPORTING_WM_CHECK");
}

bool XConnection::ActivateWindow(NativeWindow window) {
  if (!IsWindow(window)) return false;
  // Raise the outermost window below the root: the window manager's frame when there is one.
  Window outer = window;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, outer, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (!parent || parent == root) break;
    outer = parent;
  }
  XEvent event = MakeClientMessage(window, Intern("_NET_ACTIVE_WINDOW"));
  event.xclient.data.l[0] = 2;  // source: a pager-like tool acting for the user
  event.xclient.data.l[1] = CurrentTime;
  // Without a window manager nobody acts on the request: the window takes the keys itself.
  const bool focusHere = !HasWindowManager();
  bool failed = Trapped([&] {
    XRaiseWindow(display_, outer);
    XSendEvent(display_, Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  });
  if (!failed && focusHere && IsVisible(window)) {
    failed = Trapped([&] { XSetInputFocus(display_, window, RevertToParent, CurrentTime); });
  }
  return !failed;
}

bool XConnection::FlashWindow(NativeWindow window) {
  if (!IsWindow(window)) return false;
  XEvent event = MakeClientMessage(window, Intern("_NET_WM_STATE"));
  event.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
  event.xclient.data.l[1] = static_cast<long>(Intern("_NET_WM_STATE_DEMANDS_ATTENTION"));
  // The source again, as in ActivateWindow. l[2] stays 0 because only one state is added.
  event.xclient.data.l[3] = 2;
  return !Trapped([&] {
    XSendEvent(display_, Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  });
}

bool XConnection::WaitEvent(XEvent* out, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // XPending also sends buffered requests and reads what has arrived. It must come before poll,
    // because events Xlib has already read no longer show on the descriptor.
    if (XPending(display_)) {
      XNextEvent(display_, out);
      return true;
    }
    long long left = MillisecondsUntil(deadline);
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    // poll may wake early, on a signal or on data that is no complete event; the loop then checks
    // again with the time that is left.
    poll(&fd, 1, static_cast<int>(left));
  }
}

}  // namespace platform
