// The kit's skin resources: resource path, open archive, fonts, text colours, style classes,
// the image and skin file caches, plus the hooks through which the program extends the kit.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/ui/resource_archive.h"
#include "Platform/ui/ui_types.h"

struct _GdkPixbuf;

namespace pugi {
class xml_document;
}

namespace ui {

class Box;
class Control;

// Larger font sizes of a skin are cut to this.
constexpr int kMaxFontSize = 1000;

struct FontInfo {
  std::string id;
  std::string face;
  int size = 12;  // pixels, 1..kMaxFontSize
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

using ImagePtr = std::shared_ptr<_GdkPixbuf>;

// Makes a control for a skin class the kit does not know; null to let the kit decide.
using CreateControlCallback = std::function<std::unique_ptr<Control>(const std::string& className)>;
// Called for every attribute the kit does not know itself (after the control stored it as an
// extra attribute). Returns whether the name was handled.
using AttributeHook =
    std::function<bool(Control& control, const std::string& name, const std::string& value)>;
// Turns the full resource path of an image of a control into the path to load.
using ImagePathHook = std::function<std::string(const Control& control, const std::string& path)>;
// Maps a skin font's face name (keywords included) to the face to use.
using FontFaceHook = std::function<std::string(const std::string& face, bool bold, bool italic)>;
// Looks a language key up.
using TextLookupHook = std::function<std::string(const std::string& key)>;

// Every window of the process shares one skin: its fonts, colours and classes, and one cache
// of its images. Controls read them while they lay out and paint, deep below any caller that
// could hand them over, so the process keeps one manager, reached through SkinResources().
// It lives on the main thread.
class SkinResourceManager {
 public:
  SkinResourceManager(const SkinResourceManager&) = delete;
  SkinResourceManager& operator=(const SkinResourceManager&) = delete;

  // Kept with a trailing "/"; "\" becomes "/".
  void SetResourcePath(const std::string& path);
  const std::string& GetResourcePath() const;
  // resource path + folder + "/" + file, normalised.
  std::string GetSkinFilePath(const std::string& folder, const std::string& file) const;

  // While the archive is open every resource comes from it; otherwise from disk.
  ResourceArchive& Archive();
  bool ReadResource(const std::string& path, std::string* out) const;
  bool ResourceExists(const std::string& path) const;

  // Returns false when no usable font could be described (the font is then not registered).
  // A duplicate id keeps the first font; an empty id becomes the count of fonts so far. A size
  // above kMaxFontSize is cut to it.
  bool AddSkinFont(const std::string& id, const std::string& face, int size, bool bold,
                   bool underline, bool italic, bool isDefault);
  // An empty id means the default font; null when the id is unknown.
  const FontInfo* FindFont(const std::string& id) const;
  void AddTextColor(const std::string& name, Argb value);
  std::optional<Argb> GetTextColor(const std::string& name) const;
  // A "#..." value or the name of a text colour.
  std::optional<Argb> ResolveColor(const std::string& text) const;
  void AddClass(const std::string& name, const std::string& attributes);
  const std::string* GetClassAttributes(const std::string& name) const;

  // Decoded image by normalised path, loaded from the archive or disk on first use; null when
  // the file is missing or cannot be decoded.
  ImagePtr LoadCachedImage(const std::string& path);
  void ClearImageCache();

  // Drops fonts, colours, classes and every image (the windows' own references too), so a new
  // global.xml can be loaded; ends with the windows to be repainted once reloaded.
  void ResetGlobalResources();
  void InvalidateAllWindows();

  // Builds "global.xml" of the resource path: Font, TextColor and Class elements.
  bool LoadGlobalXml();
  // Builds the skin file's root element into the box: its attributes apply to the box and its
  // children become the box's children. The path is relative to the resource path
  // ("main/tab_setup.xml"). The cached form keeps the parsed file for the next build.
  bool FillBoxFromXml(Box* box, const std::string& path,
                      const CreateControlCallback& callback = nullptr);
  bool FillBoxFromXmlCached(Box* box, const std::string& path,
                            const CreateControlCallback& callback = nullptr);
  void ClearXmlCache();

  // Hooks of the program.
  void SetCreateControlCallback(CreateControlCallback callback);
  const CreateControlCallback& GetCreateControlCallback() const;
  void SetAttributeHook(AttributeHook hook);
  const AttributeHook& GetAttributeHook() const;
  void SetImagePathHook(ImagePathHook hook);
  const ImagePathHook& GetImagePathHook() const;
  void SetFontFaceHook(FontFaceHook hook);
  void SetTextLookupHook(TextLookupHook hook);
  // The language text of a key; "" without a hook.
  std::string GetText(const std::string& key) const;
  void SetTextAntiAlias(bool on);
  bool TextAntiAlias() const;

 private:
  friend SkinResourceManager& SkinResources();
  SkinResourceManager();
  ~SkinResourceManager();

  std::string resourcePath_;
  ResourceArchive archive_;
  std::map<std::string, FontInfo> fonts_;
  std::string defaultFont_;
  std::map<std::string, Argb> colors_;
  std::map<std::string, std::string> classes_;
  std::map<std::string, ImagePtr> images_;
  // Parsed skin files of FillBoxFromXmlCached by full path.
  std::map<std::string, std::shared_ptr<pugi::xml_document>> xmlCache_;
  CreateControlCallback createControl_;
  AttributeHook attributeHook_;
  ImagePathHook imagePathHook_;
  FontFaceHook fontFaceHook_;
  TextLookupHook textLookup_;
  bool antiAlias_ = true;
};

// The process's skin resources (made on first use, kept to the process's end, so no window
// outlives them).
SkinResourceManager& SkinResources();

// Decodes PNG (or any format gdk-pixbuf reads); null when the bytes are no image.
ImagePtr DecodeImage(const std::string& bytes);

// Removes ".", ".." and doubled separators, turns "\" into "/".
std::string NormalizeResourcePath(const std::string& path);

}  // namespace ui
