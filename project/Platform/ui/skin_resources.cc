/*
 * Keeps one process-wide set of skin resources and lets static functions read and change it. File
 * reads take one route: the path is normalised, then looked up in the archive if that is open, or
 * on disk if not. Images add decoding and a cache on top of that route, keyed by the normalised
 * path. Font faces pass through the face hook once, when the font is registered, so that hook has
 * to be set before the fonts are added. A reset empties the skin's entries and images but leaves
 * the resource path, the archive and the hooks in place.
 */
#include "Platform/ui/skin_resources.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/ui/window.h"

namespace ui {
namespace {

struct Resources {
  std::string resource_path;
  ResourceArchive archive;
  std::map<std::string, FontInfo> fonts;
  std::string default_font;
  std::map<std::string, Argb> colors;
  std::map<std::string, std::string> classes;
  std::map<std::string, ImagePtr> images;
  CreateControlCallback create_control;
  AttributeHook attribute_hook;
  ImagePathHook image_path_hook;
  FontFaceHook font_face_hook;
  TextLookupHook text_lookup;
  bool anti_alias = true;
};

// Created on first use and never destroyed, so code that runs during process exit can still reach
// the resources, whatever the order of static destructors.
Resources& R() {
  static Resources* resources = new Resources;
  return *resources;
}

}  // namespace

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

void SkinResourceManager::SetResourcePath(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // An empty path gets no "/", which would turn relative resource paths into absolute ones.
  if (!p.empty() && p.back() != '/') p += '/';
  R().resource_path = p;
}

const std::string& SkinResourceManager::GetResourcePath() {
  return R().resource_path;
}

std::string SkinResourceManager::GetSkinFilePath(const std::string& folder,
                                                 const std::string& file) {
  std::string path = R().resource_path;
  if (!folder.empty()) path += folder + "/";
  return NormalizeResourcePath(path + file);
}

ResourceArchive& SkinResourceManager::Archive() {
  return R().archive;
}

bool SkinResourceManager::ReadResource(const std::string& path, std::string* out) {
  std::string p = NormalizeResourcePath(path);
  // With an open archive its answer is final; a missing entry is not searched for on disk.
  if (R().archive.IsOpen()) return R().archive.Read(p, out) == kArchiveOk;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Only a read error counts as failure here. An empty file puts the output stream, not the input,
  // into a failed state, so it is returned as an empty string with true.
  if (in.bad()) return false;
  std::string data = buffer.str();
  // Files on disk obey the same size cap as archive entries. The output is assigned after this
  // check, so a failed disk read leaves the caller's string alone.
  if (data.size() > kArchiveEntryCap) return false;
  *out = std::move(data);
  return true;
}

bool SkinResourceManager::ResourceExists(const std::string& path) {
  std::string p = NormalizeResourcePath(path);
  if (R().archive.IsOpen()) return R().archive.Exists(p);
  std::ifstream in(p, std::ios::binary);
  return static_cast<bool>(in);
}

bool SkinResourceManager::AddSkinFont(const std::string& id, const std::string& face, int size,
                                      bool bold, bool underline, bool italic, bool isDefault) {
  Resources& r = R();
  std::string key = id.empty() ? std::to_string(r.fonts.size()) : id;
  std::string chosen = r.font_face_hook ? r.font_face_hook(face, bold, italic) : face;
  if (size <= 0) return false;
  if (chosen.empty()) chosen = "Sans";
  // emplace keeps the font already stored under the key, yet the default below is still set. A
  // repeated id marked as default therefore makes the first font of that id the default, and the
  // call returns true.
  r.fonts.emplace(key,
                  FontInfo{key, chosen, std::min(size, kMaxFontSize), bold, italic, underline});
  if (isDefault) r.default_font = key;
  return true;
}

const FontInfo* SkinResourceManager::FindFont(const std::string& id) {
  Resources& r = R();
  // Keys are never empty, so without a default font an empty id finds nothing. The pointer refers
  // into the map and holds until ResetGlobalResources clears it; adding fonts does not move it.
  auto it = r.fonts.find(id.empty() ? r.default_font : id);
  return it == r.fonts.end() ? nullptr : &it->second;
}

void SkinResourceManager::AddTextColor(const std::string& name, Argb value) {
  R().colors[name] = value;
}

std::optional<Argb> SkinResourceManager::GetTextColor(const std::string& name) {
  auto it = R().colors.find(name);
  if (it == R().colors.end()) return std::nullopt;
  return it->second;
}

std::optional<Argb> SkinResourceManager::ResolveColor(const std::string& text) {
  if (!text.empty() && text[0] == '#') return ParseHexColor(text);
  return GetTextColor(text);
}

void SkinResourceManager::AddClass(const std::string& name, const std::string& attributes) {
  // A later class of the same name replaces the earlier one, unlike fonts, where the first stays.
  R().classes[name] = attributes;
}

const std::string* SkinResourceManager::GetClassAttributes(const std::string& name) {
  auto it = R().classes.find(name);
  return it == R().classes.end() ? nullptr : &it->second;
}

ImagePtr SkinResourceManager::LoadCachedImage(const std::string& path) {
  std::string key = NormalizeResourcePath(path);
  auto it = R().images.find(key);
  if (it != R().images.end()) return it->second;
  std::string bytes;
  if (!ReadResource(key, &bytes)) return nullptr;
  ImagePtr image = DecodeImage(bytes);
  // Only successes are cached, so a missing or undecodable image is tried again on the next call.
  if (image) R().images[key] = image;
  return image;
}

void SkinResourceManager::ClearImageCache() {
  // Drops the cache's references only; an image still held elsewhere lives on, and the next load
  // decodes a new copy.
  R().images.clear();
}

void SkinResourceManager::ResetGlobalResources() {
  Resources& r = R();
  r.fonts.clear();
  r.default_font.clear();
  r.colors.clear();
  r.classes.clear();
  for (Window* window : GetWindowList()) {
    // A window may have no root yet. The pixbufs are freed only when the controls' references go
    // as well as those of the cache.
    if (window->GetRoot()) window->GetRoot()->DropImageCache();
  }
  r.images.clear();
  ClearXmlCache();
}

void SkinResourceManager::InvalidateAllWindows() {
  for (Window* window : GetWindowList()) window->Relayout();
}

void SkinResourceManager::SetCreateControlCallback(CreateControlCallback callback) {
  R().create_control = std::move(callback);
}
const CreateControlCallback& SkinResourceManager::GetCreateControlCallback() {
  return R().create_control;
}
void SkinResourceManager::SetAttributeHook(AttributeHook hook) {
  R().attribute_hook = std::move(hook);
}
const AttributeHook& SkinResourceManager::GetAttributeHook() {
  return R().attribute_hook;
}
void SkinResourceManager::SetImagePathHook(ImagePathHook hook) {
  R().image_path_hook = std::move(hook);
}
const ImagePathHook& SkinResourceManager::GetImagePathHook() {
  return R().image_path_hook;
}
void SkinResourceManager::SetFontFaceHook(FontFaceHook hook) {
  R().font_face_hook = std::move(hook);
}
void SkinResourceManager::SetTextLookupHook(TextLookupHook hook) {
  R().text_lookup = std::move(hook);
}
std::string SkinResourceManager::GetText(const std::string& key) {
  // Callers get "" for an empty key without the hook being asked.
  if (key.empty() || !R().text_lookup) return {};
  return R().text_lookup(key);
}
void SkinResourceManager::SetTextAntiAlias(bool on) {
  R().anti_alias = on;
}
bool SkinResourceManager::TextAntiAlias() {
  return R().anti_alias;
}

}  // namespace ui
