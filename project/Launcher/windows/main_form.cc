/*
 * Runs the main window: it builds the parts of the skin, registers the window's handle for the
 * rest of the program, and dispatches the launcher's messages. Messages from inside the program go
 * straight to HandleMessage, while those of other processes come through an X event filter and
 * HandlePeerMessage, which lets a short list pass. The filter lives from realize to unrealize and
 * needs the X connection opened in OnRealized. Hiding and showing take the dialogs over the window
 * along, using a mark on each GTK window to remember which ones to bring back. Destruction clears
 * the control pointers and the registered handle before the UI loop is asked to end.
 */
#include "Launcher/windows/main_form.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/game_launch.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/windows/predownload_pages.h"
#include "Launcher/windows/tray_icon.h"
#include "Platform/base/log.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/web_view.h"

namespace ktn {

namespace {

MainForm* g_mainForm = nullptr;

constexpr char kAppIconPath[] = "public/app_icon_128.png";
constexpr char kProductName[] = "Kestrune";

// Marks a window that the main window hid along with itself.
constexpr char kHiddenWithMainWindow[] = "ktn-hidden-with-main-window";

// How many windows lie between the window and the main window (1: a dialog over it, 2: a
// chooser over that dialog); 0 when the window is not over the main window at all.
int DepthOver(GtkWindow* window, GtkWindow* main) {
  int depth = 1;
  // Follows the transient-for links upwards. For a chooser over a dialog over the main window, the
  // first step finds the dialog at depth 1 and the second finds the main window at depth 2.
  for (GtkWindow* w = gtk_window_get_transient_for(window); w;
       w = gtk_window_get_transient_for(w), ++depth) {
    if (w == main) return depth;
  }
  return 0;
}

// The windows over the main window, each after the window it is over, older before newer.
std::vector<GtkWindow*> WindowsOver(GtkWidget* main) {
  std::vector<std::pair<int, GtkWindow*>> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = static_cast<GtkWindow*>(item->data);
    if (const int depth = DepthOver(window, GTK_WINDOW(main))) found.emplace_back(depth, window);
  }
  // Frees the list cells only; the windows still belong to GTK.
  g_list_free(toplevels);
  // A stable sort keeps GTK's order among windows of equal depth, so depths 2, 1, 1 become 1, 1, 2
  // with the two dialogs in their old order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<GtkWindow*> windows;
  for (const auto& [depth, window] : found) windows.push_back(window);
  return windows;
}

// Null for a plain GTK window, such as a native chooser, which callers then handle through GTK
// itself.
ui::Window* KitWindowOf(GtkWindow* window) {
  for (ui::Window* w : ui::GetWindowList()) {
    if (w->GetNativeWindow() == GTK_WIDGET(window)) return w;
  }
  return nullptr;
}

}  // namespace

// GTK and GDK callbacks need plain functions, so these static members get the form as user data
// and, being nested in it, may use its private parts.
struct MainForm::Native {
  static void OnRealize(GtkWidget*, gpointer self) { static_cast<MainForm*>(self)->OnRealized(); }
  static void OnUnrealize(GtkWidget* widget, gpointer self) {
    auto* form = static_cast<MainForm*>(self);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // The filter holds a bare pointer to the form, so it has to go while the GDK window still
    // exists. Clearing the flag records that a later realize installs it anew.
    if (gdk && form->filterInstalled_) gdk_window_remove_filter(gdk, &Native::Filter, form);
    form->filterInstalled_ = false;
  }
  // Messages of other processes reach the window as client messages; nothing else is ours.
  static GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* form = static_cast<MainForm*>(self);
    if (!form->x_) return GDK_FILTER_CONTINUE;
    const _XEvent& event = *static_cast<const _XEvent*>(static_cast<void*>(xevent));
    platform::WindowMessage message;
    if (form->x_->DecodeWindowMessage(event, &message)) {
      // A decoded message for another handle is not acted on, yet it is still consumed below, as
      // GDK has no use for it.
      if (message.window == form->GetHandle()) {
        form->HandlePeerMessage(message.message, message.wParam, message.lParam);
      }
      return GDK_FILTER_REMOVE;
    }
    if (form->x_->IsCopyDataRequest(event)) {
      // The value OnCopyData returns is handed back to the X connection as the result of the
      // request.
      form->x_->HandleCopyData(event, kTrayNoticeSize, [form](const platform::CopyData& data) {
        return form->OnCopyData(data);
      });
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }
};

MainForm::MainForm(WindowsDeps deps, std::function<void()> quit)
    : deps_(deps), quit_(std::move(quit)) {
  g_mainForm = this;
}

MainForm::~MainForm() {
  // OnDestroyed may have cleared the pointer already, or a newer form may have taken it; the
  // comparison keeps this from wiping another form's entry.
  if (g_mainForm == this) g_mainForm = nullptr;
}

std::string MainForm::GetWindowTitle() const {
  std::string title = ui::WindowImplBase::GetWindowTitle();
  return title.empty() ? kProductName : title;
}

MainForm* MainForm::Get() {
  return g_mainForm;
}

std::unique_ptr<ui::Control> MainForm::CreateControl(const std::string& className) {
  // Null means that the launcher has no control of its own for this name.
  if (className != "CefControl") return nullptr;
  if (ui::IsWebViewEnabled()) return ui::CreateWebViewOrPlaceholder();
  return std::make_unique<MainComponents::CefDummyControl>();
}

void MainForm::InitWindow() {
  // The program's icon comes with the skin.
  std::string icon;
  if (ui::SkinResources().ReadResource(ui::SkinResources().GetResourcePath() + kAppIconPath,
                                       &icon)) {
    SetIcon(icon);
  }
  // The callbacks capture this, so they are wrapped as weak ones that do not call into a form that
  // is gone.
  GetRoot()->AttachClick(
      ToWeakCallback([this](const ui::EventArgs& args) { return OnRootClick(args); }));
  closeButton_ = FindControl("btn_close");
  if (closeButton_) {
    closeButton_->AttachClick(
        ToWeakCallback([this](const ui::EventArgs& args) { return OnCloseClick(args); }));
  }
  InitTitles();
  InitCarousel();
  InitNewsTabs();
  InitAssetPages();
  InitPreDownloadPages();
  InitWebView();
  jumpLinks_ = FindControl<ui::Box>("jump_links");
  BuildJumpLinks();
  if (GtkWidget* native = GetNativeWindow()) {
    // Connected after the kit's own handler, which learns the window's id.
    g_signal_connect(native, "realize", G_CALLBACK(&Native::OnRealize), this);
    // The window's id is known only once it is realized, so with a native window the handle is
    // registered in OnRealized; the other branch registers it right away.
    g_signal_connect(native, "unrealize", G_CALLBACK(&Native::OnUnrealize), this);
  } else {
    SetMainWindow(deps_.context, GetHandle());
  }
  // The icon was read once above and serves both the window and the tray.
  InitTray(icon);
}

void MainForm::OnRealized() {
  GtkWidget* native = GetNativeWindow();
  GdkWindow* gdk = native ? gtk_widget_get_window(native) : nullptr;
  if (!gdk || !GetHandle()) return;
  // The connection comes before the filter, which passes everything on without it. The handle is
  // registered last, when the window can already receive what others send to it.
  x_ = platform::XConnection::Open();
  gdk_window_add_filter(gdk, &Native::Filter, this);
  filterInstalled_ = true;
  SetMainWindow(deps_.context, GetHandle());
}

// The controls go with the window, so the pointers to them are nulled here. The clearing steps
// come before the pointers of their lists are dropped.
void MainForm::OnDestroyed() {
  closeButton_ = nullptr;
  ResetAssetPages();
  ClearTray();
  ClearCarousel();
  carouselPages_ = carouselDots_ = nullptr;
  carouselLeft_ = carouselRight_ = nullptr;
  ClearNewsTabs();
  newsLabels_ = nullptr;
  newsPages_ = nullptr;
  ResetPreDownloadPages();
  webView_ = debugWebView_ = nullptr;
  if (jumpLinks_) jumpLinks_->RemoveAll();
  jumpLinks_ = nullptr;
  SetMainWindow(deps_.context, 0);
  if (g_mainForm == this) g_mainForm = nullptr;
  // The loop is not ended directly: quit_ waits until the web views have closed.
  ui::QuitWhenWebViewsClosed(quit_);
}

bool MainForm::OnSysCommand(int command) {
  // A system close becomes a request, which may hide the window or ask the player first instead of
  // destroying it.
  if (command != ui::kSysCommandClose) return ui::WindowImplBase::OnSysCommand(command);
  RequestClose();
  return true;
}

// The messages another process may send. WM_LAUNCHER_EXIT and WM_LAUNCHER_HIDE, for example, are
// accepted only from inside the program. A new peer message needs an entry here as well as a case
// in HandleMessage.
bool MainForm::IsPeerMessage(uint32_t message) {
  switch (message) {
    case WM_LAUNCHER_SHOW:
    case WM_GAME_REGISTER:
    case WM_GAME_QUERY_LAUNCHER_STATE:
    case WM_GAME_QUERY_PREDOWNLOAD_BYTES:
    case WM_GAME_QUERY_PREDOWNLOAD_SPEED:
    case WM_GAME_PING:
      return true;
    default:
      return false;
  }
}

bool MainForm::HandlePeerMessage(uint32_t message, uint64_t wParam, uint64_t lParam) {
  if (!IsPeerMessage(message)) {
    platform::LogWarning("launcher: message %u from another process ignored", message);
    return false;
  }
  return HandleMessage(message, wParam, lParam);
}

bool MainForm::HandleMessage(uint32_t message, uint64_t wParam, uint64_t lParam) {
  switch (message) {
    case WM_LAUNCHER_SHOW:
      Show();
      // A wParam of 1 starts a check, with lParam 1 passed on as its first argument; 2 restarts
      // the check; any other value just shows the window. While the update engine is busy, the
      // request is reduced to showing the window.
      if ((wParam == 1 || wParam == 2) && IsUpdateEngineIdle()) {
        if (wParam == 1) {
          deps_.engine.StartCheck(lParam == 1, false);
        } else {
          deps_.engine.RestartCheck();
        }
      }
      return true;
    case WM_LAUNCHER_TRAY_NOTIFY:
      OnTrayNotify(lParam);
      return true;
    case WM_LAUNCHER_HIDE:
      Hide();
      return true;
    case WM_LAUNCHER_EXIT:
      // Set before Close, so code that runs during the closing can already see that an exit was
      // asked for.
      deps_.context.flags.exitRequested = true;
      Close(0);
      return true;
    case WM_LAUNCHER_STATE_CHANGED:
      // Cleared before the button is refreshed, because that refresh may itself start a pending
      // update and has to see that the engine's state has moved on.
      autoStarted_ = false;
      RefreshTitles();
      RefreshGameButton();
      RefreshSettingsWindow();
      return true;
    case WM_LAUNCHER_PROGRESS:
      OnCheckProgress(wParam, lParam);
      return true;
    case WM_LAUNCHER_DOWNLOAD_SPEED:
    case WM_LAUNCHER_DOWNLOAD_BYTES:
    case WM_LAUNCHER_PAUSE_CHANGED:
      // While the pre-download downloads, the figures are its own.
      if (!RoutePreDownloadFigures(message, wParam, lParam)) {
        RouteDownloadFigures(message, wParam, lParam);
      }
      return true;
    case WM_LAUNCHER_RELAYOUT:
      RefreshTitles();
      RefreshGameButton();
      BuildCarousel();
      BuildNewsTabs();
      LoadNewsUrl();
      if (MainComponents::TabPreDlc* page = CurrentPreDownloadPage()) {
        page->Refresh(kPreDownloadRelayout);
      }
      BuildJumpLinks();
      return true;
    case WM_LAUNCHER_REMOTE_VERSION_CHANGED:
      RefreshGameButton();
      return true;
    case WM_LAUNCHER_TOP_WINDOW:
      OnTopWindow();
      return true;
    // The smaller counterpart of a relayout: the carousel and the news are rebuilt, while titles,
    // game button, pre-download page and link buttons stay as they are.
    case WM_LAUNCHER_REFRESH:
      BuildCarousel();
      BuildNewsTabs();
      LoadNewsUrl();
      return true;
    case WM_LAUNCHER_PREDOWNLOAD_STATE:
      SelectPreDownloadPage(wParam, lParam);
      return true;
    case WM_LAUNCHER_TICK:
      OnPreDownloadTick();
      return true;
    case WM_GAME_REGISTER:
      RegisterGameWindow(static_cast<platform::NativeWindow>(lParam));
      return true;
    case WM_GAME_QUERY_LAUNCHER_STATE:
      ReportPreDownloadStatus();
      return true;
    case WM_GAME_QUERY_PREDOWNLOAD_BYTES:
      AnswerPreDownloadBytes();
      return true;
    case WM_GAME_QUERY_PREDOWNLOAD_SPEED:
      AnswerPreDownloadSpeed();
      return true;
    case WM_GAME_PING:
      PostToGameWindows(WM_GAME_PING, 0, 0);
      return true;
    default:
      return false;
  }
}

void MainForm::OnTopWindow() {
  LauncherContext& context = deps_.context;
  // Reads and clears the flag in one step, so one language change posts one task however many
  // windows open or close afterwards.
  if (!context.flags.languageChanged.exchange(false)) return;
  // Sent from inside the creation or destruction of a window: only post from here.
  const std::string code = context.settings.GetEnvSettings().languageCode;
  // The code is copied into the task, which runs later; the context is captured by reference and
  // has to outlive it.
  PostTask(ThreadId::Main, [&context, code] { ApplyLanguageTask(context, code); });
}

void MainForm::Show() {
  if (IsMinimized()) {
    Restore();
  } else {
    ShowWindow(true, true);
  }
  ActivateWindow();
  if (closeButton_) {
    // The window may have been hidden by a click on this very button, so its old hover or pressed
    // look is reset.
    closeButton_->SetState(ui::ControlState::Normal);
    closeButton_->Invalidate();
  }
  ShowWindowsOver();
}

void MainForm::Hide() {
  std::vector<ui::Window*> settings;
  for (ui::Window* w : ui::GetWindowList()) {
    // Collected first and closed afterwards, because closing a window may change the list being
    // walked.
    if (w != this && w->GetClassName() == platform::kSettingWindowClass) settings.push_back(w);
  }
  for (ui::Window* w : settings) w->OnSysCommand(ui::kSysCommandClose);
  // Comes after the settings windows were told to close, so one that is closing by now is not
  // marked to come back.
  HideWindowsOver();
  ShowWindow(false);
}

void MainForm::HideWindowsOver() {
  GtkWidget* native = GetNativeWindow();
  if (!native) return;
  for (GtkWindow* window : WindowsOver(native)) {
    // A window that was hidden already gets no mark, so ShowWindowsOver does not bring up
    // something the player had not been seeing.
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    ui::Window* kit = KitWindowOf(window);
    // A closing window goes anyway, and a hover panel is shown again only by the pointer.
    const bool comesBack =
        gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && !(kit && kit->IsClosing());
    if (comesBack) g_object_set_data(G_OBJECT(window), kHiddenWithMainWindow, GINT_TO_POINTER(1));
    gtk_widget_hide(GTK_WIDGET(window));
  }
}

void MainForm::ShowWindowsOver() {
  GtkWidget* native = GetNativeWindow();
  if (!native) return;
  GtkWindow* front = nullptr;
  for (GtkWindow* window : WindowsOver(native)) {
    // The mark is removed as it is used, so a window that is later hidden for another reason is
    // not shown by the next Show.
    if (g_object_get_data(G_OBJECT(window), kHiddenWithMainWindow)) {
      g_object_set_data(G_OBJECT(window), kHiddenWithMainWindow, nullptr);
      if (ui::Window* kit = KitWindowOf(window)) {
        kit->ShowWindow(true, false);
      } else {
        gtk_widget_show(GTK_WIDGET(window));
      }
    }
    // The newest window that takes input is the one the player was answering.
    if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
        gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_is_sensitive(GTK_WIDGET(window))) {
      // Later windows overwrite earlier ones, so the deepest usable one wins. With an insensitive
      // dialog at depth 1 and its chooser at depth 2, the chooser comes to the front; without any
      // such window, the main window does.
      front = window;
    }
  }
  if (!front) {
    BringToFront();
    return;
  }
  if (ui::Window* kit = KitWindowOf(front)) {
    kit->BringToFront();
  } else {
    ui::PresentNow(GTK_WIDGET(front));
  }
}

void MainForm::RegisterGameWindow(platform::NativeWindow window) {
  LauncherContext& context = deps_.context;
  std::vector<unsigned long> windows = context.windows.gameWindows.Get();
  bool seen = false;
  // Also drops the windows that have gone since the last registration. With 5 and 9 listed and 5
  // gone, registering 9 again leaves just 9, since seen prevents a second entry. Without an X
  // connection the list ends up empty.
  std::erase_if(windows, [&](unsigned long w) {
    if (w == window) seen = true;
    return !x_ || !x_->IsWindow(w);
  });
  if (!seen && IsGameWindow(window)) windows.push_back(window);
  context.windows.gameWindows.Set(windows);
}

bool MainForm::IsGameWindow(platform::NativeWindow window) {
  // Any client may register any window: one of ours would receive the answers as peer
  // messages and answer them again, for ever.
  if (!window || !x_ || ui::FindWindowByHandle(window)) return false;
  // The property has to hold the window's own id, so carrying a property of that name is not
  // enough.
  return x_->HasOwnIdProperty(window, platform::kGameWindowProperty);
}

}  // namespace ktn
