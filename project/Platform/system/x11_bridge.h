// Windows of other processes on the X display: properties, classes, the top-level walk and
// the client messages that stand in for window messages and copy-data. Every thread opens
// its own XConnection; a window of a GTK program is handled through its XID, and events
// that GDK hands to a filter are decoded with the same connection's helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace platform {

// An X window id.
using NativeWindow = unsigned long;

constexpr int kX11Ok = 0;
constexpr int kX11NoDisplay = -1;
// The window does not exist (any more).
constexpr int kX11BadWindow = -2;
constexpr int kX11Timeout = -3;
// The request could not be made, or the peer's record could not be read.
constexpr int kX11Failed = -4;

// Makes Xlib safe for several threads; call before any other Xlib or GDK call.
void InitX11Threads();

struct WindowMessage {
  NativeWindow window = 0;  // the receiving window
  uint32_t message = 0;
  uint64_t wParam = 0;
  uint64_t lParam = 0;
};

struct CopyData {
  NativeWindow sender = 0;
  uint64_t dwData = 0;
  std::string bytes;       // at most the receiver's cap
  bool truncated = false;  // the sender's record was longer than the cap
};

class XConnection {
 public:
  // Opens a connection to $DISPLAY; null when there is none (error kX11NoDisplay).
  static std::unique_ptr<XConnection> Open(int* error = nullptr);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  _XDisplay* display() const { return display_; }
  NativeWindow Root() const;
  int ConnectionFd() const;

  // A plain top-level window of this connection (for programs without a UI kit), not yet
  // mapped; 0 on failure. Closing through the window manager arrives as WM_DELETE_WINDOW.
  NativeWindow CreateTopLevelWindow(const std::string& title, int width, int height);
  bool IsDeleteRequest(const _XEvent& event) const;

  bool IsWindow(NativeWindow window);
  // Mapped and every ancestor mapped.
  bool IsVisible(NativeWindow window);

  // The property name of type WINDOW holding the window's own id.
  bool SetOwnIdProperty(NativeWindow window, const char* name);
  bool RemoveProperty(NativeWindow window, const char* name);
  // Whether the property exists and holds the window's own id.
  bool HasOwnIdProperty(NativeWindow window, const char* name);

  // WM_CLASS: res_class (the class name of the protocol); "" when there is none.
  std::string GetWindowClass(NativeWindow window);
  bool SetWindowClass(NativeWindow window, const std::string& resName, const std::string& resClass);

  // The client windows of every top-level window, topmost first. A window-manager frame is
  // looked through to the window inside it that carries WM_STATE or one of our properties.
  std::vector<NativeWindow> TopLevelWindows();
  std::vector<NativeWindow> FindWindowsByProperty(const char* name);
  // The first of the walk, 0 when none.
  NativeWindow FindWindowByProperty(const char* name);
  NativeWindow FindWindowByClass(const std::string& resClass);

  // Sends a window message to a window of any process and waits until the server has
  // taken it. kX11BadWindow when the window is gone; never fatal.
  int SendWindowMessage(NativeWindow to, uint32_t message, uint64_t wParam, uint64_t lParam);
  // The event as a window message; false for any other event.
  bool DecodeWindowMessage(const _XEvent& event, WindowMessage* out) const;

  // Sender side of copy-data: from must be a window created on this connection. Waits for
  // the receiver's answer up to timeoutMs and returns its result (>= 0 as the receiver's
  // handler gave it), or an error. Events that arrive meanwhile stay queued.
  int SendCopyData(NativeWindow from, NativeWindow to, uint64_t dwData, const std::string& bytes,
                   int timeoutMs);
  bool IsCopyDataRequest(const _XEvent& event) const;
  // Receiver side: when the event is a copy-data request, reads the sender's record once
  // (at most maxBytes), hands it to the handler, answers with the handler's result and
  // returns true. A record that cannot be read is answered with kX11Failed unhandled.
  bool HandleCopyData(const _XEvent& event, size_t maxBytes,
                      const std::function<int(const CopyData&)>& handler);

  // The window this one is transient for (WM_TRANSIENT_FOR); 0 when none.
  NativeWindow TransientFor(NativeWindow window);
  // The topmost shown window that is transient for the owner, directly or over another such
  // window (a dialog, a chooser over a dialog); 0 when none.
  NativeWindow TopmostTransientOf(NativeWindow owner);

  // Foreign windows: map a hidden or minimised window; raise it and have it activated (by
  // the window manager, or, without one, by giving it the input focus); ask for attention
  // (flash).
  bool ShowWindow(NativeWindow window);
  bool ActivateWindow(NativeWindow window);
  bool FlashWindow(NativeWindow window);

  // Waits up to timeoutMs for the next event of this connection; false on timeout.
  bool WaitEvent(_XEvent* out, int timeoutMs);

 private:
  explicit XConnection(_XDisplay* display);
  unsigned long Intern(const char* name) const;
  // Runs the requests, syncs and tells whether the server reported an error meanwhile.
  bool Trapped(const std::function<void()>& requests);
  NativeWindow ClientWindowOf(NativeWindow topLevel, const std::vector<unsigned long>& marks);
  // A window manager that keeps the EWMH check window runs on the screen.
  bool HasWindowManager();

  _XDisplay* display_;
  unsigned long windowMessageAtom_ = 0;
  unsigned long copyDataAtom_ = 0;
  unsigned long copyDataDoneAtom_ = 0;
  unsigned long wmProtocolsAtom_ = 0;
  unsigned long wmDeleteWindowAtom_ = 0;
  uint32_t nextSequence_ = 1;
};

}  // namespace platform
