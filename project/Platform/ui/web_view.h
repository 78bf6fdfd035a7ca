// Web views on WebKitGTK, placed in the window's overlay at their control's rectangle, and
// the placeholder that stands in when the program runs without web views.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/ui/control.h"

struct _GtkWidget;

namespace ui {

// Whether the builder makes real web views (the program decides once at start-up).
void SetWebViewEnabled(bool enabled);
bool IsWebViewEnabled();
// Where the web views keep their data and cache; set before the first view exists.
void SetWebViewFolders(const std::string& dataFolder, const std::string& cacheFolder);
// A WebViewControl when web views are enabled, else a WebViewPlaceholder.
std::unique_ptr<Control> CreateWebViewOrPlaceholder();
// Runs the closure from the main loop once no web view is left (at once when none exists).
void QuitWhenWebViewsClosed(std::function<void()> quit);
int LiveWebViewCount();

class WebViewPlaceholder : public Control {
 public:
  std::string GetType() const override { return "WebViewPlaceholder"; }
};

class WebViewControl : public Control {
 public:
  WebViewControl();
  ~WebViewControl() override;
  std::string GetType() const override { return "WebView"; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  void SetWindow(Window* window, Box* parent) override;

  // Loads now, also while the control is hidden; a control that has no window yet loads
  // once it is placed in one. The address of a load still under way is not asked again.
  void LoadURL(const std::string& url);
  const std::string& GetURL() const { return url_; }
  // Called when a page has finished loading, with its HTTP status (0 when there was no
  // response, e.g. a network error).
  void SetLoadEndCallback(std::function<void(int status)> callback) {
    loadEnd_ = std::move(callback);
  }
  // A page asked for a new window with this target; the view never opens one itself.
  void SetPopupCallback(std::function<bool(const std::string& url)> callback) {
    popup_ = std::move(callback);
  }
  // Opens WebKit's inspector for this view inside the other view's rectangle, which then
  // shows the inspector instead of a page of its own. It opens once a page has loaded.
  void AttachDevTools(WebViewControl* view);
  _GtkWidget* GetNativeView() const { return view_; }
  // The inspector shown in this view's place; null when none is.
  _GtkWidget* GetHostedView() const { return hosted_; }

  void SyncNative() override;

 private:
  static void OnLoadChanged(void* view, int event, void* self);
  static int OnDecidePolicy(void* view, void* decision, int type, void* self);
  static _GtkWidget* OnCreate(void* view, void* action, void* self);
  static int OnInspectorPlace(void* inspector, void* self);
  static void OnInspectorClosed(void* inspector, void* self);
  void EnsureView();
  // Hands the asked-for page to the view once there is one.
  void StartPendingLoad();
  // Takes a widget into the overlay at this control's rectangle, in place of its own view.
  void Host(_GtkWidget* widget);
  void Unhost();
  // Puts the widget at the control's rectangle, shown or not.
  void Place(_GtkWidget* widget, bool shown);

  std::string url_;
  bool loadedPending_ = false;
  // The view has url_ on its way: asked of it and not finished.
  bool loading_ = false;
  std::function<void(int)> loadEnd_;
  std::function<bool(const std::string&)> popup_;
  _GtkWidget* view_ = nullptr;
  _GtkWidget* hosted_ = nullptr;
  // The view whose rectangle takes this one's inspector, and that inspector (held weakly);
  // on the other side, the view whose inspector this one shows. Either may go first.
  WebViewControl* devtools_ = nullptr;
  void* inspector_ = nullptr;
  bool inspectorPending_ = false;
  WebViewControl* inspected_ = nullptr;
};

}  // namespace ui
