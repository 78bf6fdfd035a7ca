#include "Platform/ui/web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "Platform/ui/dpi.h"
#include "Platform/ui/window.h"

namespace ui {
namespace {

struct WebViewGlobals {
  bool enabled = false;
  std::string data_folder;
  std::string cache_folder;
  WebKitWebContext* context = nullptr;
  // Native widgets that have not been destroyed yet, not controls: a control without a widget does
  // not count.
  int live = 0;
  std::function<void()> quit;
};

// Allocated once and never freed, so a widget destroyed late during exit still finds its counter.
WebViewGlobals& G() {
  static auto* globals = new WebViewGlobals;
  return *globals;
}

void MaybeQuit() {
  if (G().live > 0 || !G().quit) return;
  // The closure moves to the heap because it must outlive this call until the idle source runs.
  // Emptying the global one, whose state after a move is unspecified, makes sure it is posted
  // once.
  auto* quit = new std::function<void()>(std::move(G().quit));
  G().quit = nullptr;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      quit, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The rectangle a web view takes in its window's overlay, kept on the view itself.
constexpr char kPlaceKey[] = "ktn-web-view-place";
constexpr char kPlacerKey[] = "ktn-web-view-placer";

// Gives a web view exactly its control's rectangle. Its own preferred size follows the page
// (a long page is tall), so alignment alone would let it spill over the controls below.
gboolean PlaceWebView(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer) {
  // A child without a stored rectangle is not a web view; FALSE leaves its placing to the
  // overlay's own rules.
  auto* place = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(child), kPlaceKey));
  if (!place) return FALSE;
  *allocation = *place;
  return TRUE;
}

// The folders are read on the first call alone; later changes have no effect on the context. An
// empty folder name is passed as null, which leaves WebKit its default place.
WebKitWebContext* SharedContext() {
  WebViewGlobals& g = G();
  if (g.context) return g.context;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", g.data_folder.empty() ? nullptr : g.data_folder.c_str(),
      "base-cache-directory", g.cache_folder.empty() ? nullptr : g.cache_folder.c_str(), nullptr);
  g.context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return g.context;
}

}  // namespace

void SetWebViewEnabled(bool enabled) {
  G().enabled = enabled;
}
bool IsWebViewEnabled() {
  return G().enabled;
}

void SetWebViewFolders(const std::string& dataFolder, const std::string& cacheFolder) {
  G().data_folder = dataFolder;
  G().cache_folder = cacheFolder;
}

std::unique_ptr<Control> CreateWebViewOrPlaceholder() {
  if (IsWebViewEnabled()) return std::make_unique<WebViewControl>();
  return std::make_unique<WebViewPlaceholder>();
}

void QuitWhenWebViewsClosed(std::function<void()> quit) {
  G().quit = std::move(quit);
  MaybeQuit();
}

int LiveWebViewCount() {
  return G().live;
}

WebViewControl::WebViewControl() = default;

WebViewControl::~WebViewControl() {
  // The inspector belongs to this view's native view, which may have gone first.
  if (inspector_) {
    g_object_remove_weak_pointer(G_OBJECT(inspector_), &inspector_);
    g_signal_handlers_disconnect_by_data(inspector_, this);
  }
  if (devtools_) {
    devtools_->inspected_ = nullptr;
    devtools_->Unhost();
  }
  if (inspected_) inspected_->devtools_ = nullptr;
  Unhost();
  if (view_) gtk_widget_destroy(view_);
}

void WebViewControl::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "url") {
    LoadURL(value);
  } else {
    Control::SetAttribute(name, value);
  }
}

void WebViewControl::SetWindow(Window* window, Box* parent) {
  Control::SetWindow(window, parent);
  if (window) {
    window->AddNativeHost(this);
    return;
  }
  if (view_) gtk_widget_hide(view_);
  if (hosted_) gtk_widget_hide(hosted_);
}

void WebViewControl::LoadURL(const std::string& url) {
  // Asking again for the page on its way would only start it over, and WebKit can drop a
  // load that replaces one just begun: the view would stay blank for good.
  if (url == url_ && (loadedPending_ || (view_ && loading_))) return;
  url_ = url;
  loadedPending_ = true;
  // The view is made now even while the control is hidden: a page loads without being
  // shown, and a caller that shows the control once the page has loaded waits for it.
  EnsureView();
  StartPendingLoad();
}

void WebViewControl::StartPendingLoad() {
  if (!view_ || !loadedPending_ || url_.empty()) return;
  loadedPending_ = false;
  loading_ = true;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url_.c_str());
}

void WebViewControl::AttachDevTools(WebViewControl* view) {
  EnsureView();
  if (!view_ || !view || view == this || inspector_) return;
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view_));
  inspector_ = inspector;
  g_object_add_weak_pointer(G_OBJECT(inspector), &inspector_);
  devtools_ = view;
  view->inspected_ = this;
  // Where the inspector goes is the program's to say: WebKit would open a window of its own
  // for it, or dock it into this view. Either way it takes the other view's place.
  g_signal_connect(inspector, "open-window", G_CALLBACK(&WebViewControl::OnInspectorPlace), this);
  g_signal_connect(inspector, "attach", G_CALLBACK(&WebViewControl::OnInspectorPlace), this);
  g_signal_connect(inspector, "closed", G_CALLBACK(&WebViewControl::OnInspectorClosed), this);
  // An inspector that connects while the first page is on its way can leave that load
  // hanging for good, so it waits until a page has loaded.
  WebKitWebView* page = WEBKIT_WEB_VIEW(view_);
  if (loadedPending_ || !webkit_web_view_get_uri(page) || webkit_web_view_is_loading(page)) {
    inspectorPending_ = true;
  } else {
    webkit_web_inspector_show(inspector);
  }
}

int WebViewControl::OnInspectorPlace(void* inspector, void* self) {
  auto* control = static_cast<WebViewControl*>(self);
  WebKitWebViewBase* page = webkit_web_inspector_get_web_view(WEBKIT_WEB_INSPECTOR(inspector));
  if (!control->devtools_ || !page) return FALSE;
  control->devtools_->Host(GTK_WIDGET(page));
  return TRUE;
}

void WebViewControl::OnInspectorClosed(void*, void* self) {
  auto* control = static_cast<WebViewControl*>(self);
  if (control->devtools_) control->devtools_->Unhost();
}

void WebViewControl::Host(GtkWidget* widget) {
  if (hosted_ == widget) return;
  Unhost();
  if (!window_ || !window_->GetOverlay()) return;
  hosted_ = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&hosted_));
  if (!g_object_get_data(G_OBJECT(widget), kPlaceKey)) {
    g_object_set_data_full(G_OBJECT(widget), kPlaceKey, g_new0(GdkRectangle, 1), g_free);
  }
  // Held across the move: a container that lets go of its last reference destroys it.
  g_object_ref(widget);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(window_->GetOverlay()), widget);
  g_object_unref(widget);
  SyncNative();
}

void WebViewControl::Unhost() {
  if (!hosted_) return;
  GtkWidget* widget = hosted_;
  g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&hosted_));
  hosted_ = nullptr;
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
}

void WebViewControl::EnsureView() {
  if (view_ || !window_ || !window_->GetOverlay()) return;
  GtkWidget* view = webkit_web_view_new_with_context(SharedContext());
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
  ++G().live;
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     --G().live;
                     MaybeQuit();
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(&WebViewControl::OnLoadChanged), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&WebViewControl::OnDecidePolicy), this);
  g_signal_connect(view, "create", G_CALLBACK(&WebViewControl::OnCreate), this);
  g_object_set_data_full(G_OBJECT(view), kPlaceKey, g_new0(GdkRectangle, 1), g_free);
  // The page grows with the window around it.
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), GetDpiScale() / 100.0);
  GObject* overlay = G_OBJECT(window_->GetOverlay());
  if (!g_object_get_data(overlay, kPlacerKey)) {
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(&PlaceWebView), nullptr);
    g_object_set_data(overlay, kPlacerKey, overlay);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
  StartPendingLoad();
}

void WebViewControl::SyncNative() {
  bool shown = IsVisibleInTree() && !pos_.IsEmpty();
  if (hosted_) {
    // The inspector takes the place; a page of this view's own stays out of sight.
    Place(hosted_, shown);
    if (view_) gtk_widget_set_visible(view_, false);
    return;
  }
  if (!view_ && !shown && !loadedPending_) return;
  EnsureView();
  if (!view_) return;
  Place(view_, shown);
}

void WebViewControl::Place(GtkWidget* widget, bool shown) {
  auto* place = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(widget), kPlaceKey));
  // The overlay counts screen pixels; the control's edges are scaled, not its size, so it
  // meets its neighbours as the painted tree does.
  const int left = ScaleByDpi(pos_.left);
  const int top = ScaleByDpi(pos_.top);
  const GdkRectangle wanted{left, top, std::max(1, ScaleByDpi(pos_.right) - left),
                            std::max(1, ScaleByDpi(pos_.bottom) - top)};
  if (place->x != wanted.x || place->y != wanted.y || place->width != wanted.width ||
      place->height != wanted.height) {
    *place = wanted;
    gtk_widget_queue_resize(widget);
  }
  gtk_widget_set_visible(widget, shown);
}

void WebViewControl::OnLoadChanged(void* view, int event, void* self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* control = static_cast<WebViewControl*>(self);
  // A load cancelled by the next one ends while the next is loading.
  control->loading_ = webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view));
  if (control->inspectorPending_ && control->inspector_ &&
      !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view))) {
    control->inspectorPending_ = false;
    webkit_web_inspector_show(WEBKIT_WEB_INSPECTOR(control->inspector_));
  }
  int status = 0;
  if (WebKitWebResource* resource = webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(view))) {
    if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
      status = static_cast<int>(webkit_uri_response_get_status_code(response));
    }
  }
  if (control->loadEnd_) control->loadEnd_(status);
}

int WebViewControl::OnDecidePolicy(void*, void* decision, int type, void* self) {
  // Ordinary navigation and responses are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* control = static_cast<WebViewControl*>(self);
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && control->popup_) control->popup_(uri);
  // The request is dropped whatever the callback answered, and TRUE tells WebKit that the decision
  // has been made.
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

GtkWidget* WebViewControl::OnCreate(void*, void* action, void* self) {
  auto* control = static_cast<WebViewControl*>(self);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(static_cast<WebKitNavigationAction*>(action));
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && control->popup_) control->popup_(uri);
  // Null tells WebKit that no view was made for a script's request to open one, so the address
  // reaches the callback and nothing else happens.
  return nullptr;
}

}  // namespace ui
