#include "Platform/ui/skin_resources.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/ui/window.h"

namespace ui {
ImagePtr DecodeImage(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                         bytes.size(), nullptr);
  // A failed write has closed the loader already.
  bool closed = written && gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this pixbuf, so a reference has to be taken before the loader is released.
  // Closing comes first because only a successful close shows that the data was a complete image;
  // a truncated file ends here as null.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (!pixbuf) return nullptr;
  // The deleter returns the reference taken above once the last holder lets go, so the cache and
  // its users can share one image.
  return ImagePtr(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); });
}

// Works on the text alone, without looking at the disk: "skin\main/./../a.png" becomes
// "skin/a.png". A trailing separator is lost, and an empty path stays empty.
std::string NormalizeResourcePath(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(p);
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".") continue;
    // A ".." cancels only a real name before it. With nothing left to cancel it is kept, so
    // "a/../../b" gives "../b" and still points above the starting folder.
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

SkinResourceManager::SkinResourceManager() = default;
SkinResourceManager::~SkinResourceManager() = default;

SkinResourceManager& SkinResources() {
  // Never destroyed: windows and their cached images may still be torn down at exit.
  static SkinResourceManager* resources = new SkinResourceManager;
  return *resources;
}

void SkinResourceManager::SetResourcePath(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (!p.empty() && p.back() != '/') p += '/';
  resourcePath_ = p;
}

const std::string& SkinResourceManager::GetResourcePath() const {
  return resourcePath_;
}

std::string SkinResourceManager::GetSkinFilePath(const std::string& folder,
                                                 const std::string& file) const {
  std::string path = resourcePath_;
  if (!folder.empty()) path += folder + "/";
  return NormalizeResourcePath(path + file);
}

ResourceArchive& SkinResourceManager::Archive() {
  return archive_;
}

bool SkinResourceManager::ReadResource(const std::string& path, std::string* out) const {
  std::string p = NormalizeResourcePath(path);
  if (archive_.IsOpen()) return archive_.Read(p, out) == kArchiveOk;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  std::string data = buffer.str();
  if (data.size() > kArchiveEntryCap) return false;
  *out = std::move(data);
  return true;
}

bool SkinResourceManager::ResourceExists(const std::string& path) const {
  std::string p = NormalizeResourcePath(path);
  if (archive_.IsOpen()) return archive_.Exists(p);
  std::ifstream in(p, std::ios::binary);
  return static_cast<bool>(in);
}

bool SkinResourceManager::AddSkinFont(const std::string& id, const std::string& face, int size,
                                      bool bold, bool underline, bool italic, bool isDefault) {
  std::string key = id.empty() ? std::to_string(fonts_.size()) : id;
  std::string chosen = fontFaceHook_ ? fontFaceHook_(face, bold, italic) : face;
  if (size <= 0) return false;
  if (chosen.empty()) chosen = "Sans";
  fonts_.emplace(key, FontInfo{key, chosen, std::min(size, kMaxFontSize), bold, italic, underline});
  if (isDefault) defaultFont_ = key;
  return true;
}

const FontInfo* SkinResourceManager::FindFont(const std::string& id) const {
  auto it = fonts_.find(id.empty() ? defaultFont_ : id);
  return it == fonts_.end() ? nullptr : &it->second;
}

void SkinResourceManager::AddTextColor(const std::string& name, Argb value) {
  colors_[name] = value;
}

std::optional<Argb> SkinResourceManager::GetTextColor(const std::string& name) const {
  auto it = colors_.find(name);
  if (it == colors_.end()) return std::nullopt;
  return it->second;
}

std::optional<Argb> SkinResourceManager::ResolveColor(const std::string& text) const {
  if (!text.empty() && text[0] == '#') return ParseHexColor(text);
  return GetTextColor(text);
}

void SkinResourceManager::AddClass(const std::string& name, const std::string& attributes) {
  classes_[name] = attributes;
}

const std::string* SkinResourceManager::GetClassAttributes(const std::string& name) const {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : &it->second;
}

ImagePtr SkinResourceManager::LoadCachedImage(const std::string& path) {
  std::string key = NormalizeResourcePath(path);
  auto it = images_.find(key);
  if (it != images_.end()) return it->second;
  std::string bytes;
  if (!ReadResource(key, &bytes)) return nullptr;
  ImagePtr image = DecodeImage(bytes);
  if (image) images_[key] = image;
  return image;
}

void SkinResourceManager::ClearImageCache() {
  images_.clear();
}

void SkinResourceManager::ResetGlobalResources() {
  fonts_.clear();
  defaultFont_.clear();
  colors_.clear();
  classes_.clear();
  for (Window* window : GetWindowList()) {
    if (window->GetRoot()) window->GetRoot()->DropImageCache();
  }
  images_.clear();
  ClearXmlCache();
}

void SkinResourceManager::InvalidateAllWindows() {
  for (Window* window : GetWindowList()) window->Relayout();
}

void SkinResourceManager::SetCreateControlCallback(CreateControlCallback callback) {
  createControl_ = std::move(callback);
}
const CreateControlCallback& SkinResourceManager::GetCreateControlCallback() const {
  return createControl_;
}
void SkinResourceManager::SetAttributeHook(AttributeHook hook) {
  attributeHook_ = std::move(hook);
}
const AttributeHook& SkinResourceManager::GetAttributeHook() const {
  return attributeHook_;
}
void SkinResourceManager::SetImagePathHook(ImagePathHook hook) {
  imagePathHook_ = std::move(hook);
}
const ImagePathHook& SkinResourceManager::GetImagePathHook() const {
  return imagePathHook_;
}
void SkinResourceManager::SetFontFaceHook(FontFaceHook hook) {
  fontFaceHook_ = std::move(hook);
}
void SkinResourceManager::SetTextLookupHook(TextLookupHook hook) {
  textLookup_ = std::move(hook);
}
std::string SkinResourceManager::GetText(const std::string& key) const {
  if (key.empty() || !textLookup_) return {};
  return textLookup_(key);
}
void SkinResourceManager::SetTextAntiAlias(bool on) {
  antiAlias_ = on;
}
bool SkinResourceManager::TextAntiAlias() const {
  return antiAlias_;
}

}  // namespace ui
