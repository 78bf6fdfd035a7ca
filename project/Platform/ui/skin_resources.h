// The kit's process-wide resources: resource path, open archive, fonts, text colours, style
// classes and the image cache, plus the hooks through which the program extends the kit.
// Everything here lives on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/ui/resource_archive.h"
#include "Platform/ui/ui_types.h"

struct _GdkPixbuf;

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

class SkinResourceManager {
 public:
  // Kept with a trailing "/"; "\" becomes "/".
  static void SetResourcePath(const std::string& path);
  static const std::string& GetResourcePath();
  // resource path + folder + "/" + file, normalised.
  static std::string GetSkinFilePath(const std::string& folder, const std::string& file);

  // While the archive is open every resource comes from it; otherwise from disk.
  static ResourceArchive& Archive();
  static bool ReadResource(const std::string& path, std::string* out);
  static bool ResourceExists(const std::string& path);

  // Returns false when no usable font could be described (the font is then not registered).
  // A duplicate id keeps the first font; an empty id becomes the count of fonts so far. A size
  // above kMaxFontSize is cut to it.
  static bool AddSkinFont(const std::string& id, const std::string& face, int size, bool bold,
                          bool underline, bool italic, bool isDefault);
  // An empty id means the default font; null when the id is unknown.
  static const FontInfo* FindFont(const std::string& id);
  static void AddTextColor(const std::string& name, Argb value);
  static std::optional<Argb> GetTextColor(const std::string& name);
  // A "#..." value or the name of a text colour.
  static std::optional<Argb> ResolveColor(const std::string& text);
  static void AddClass(const std::string& name, const std::string& attributes);
  static const std::string* GetClassAttributes(const std::string& name);

  // Decoded image by normalised path, loaded from the archive or disk on first use; null when
  // the file is missing or cannot be decoded.
  static ImagePtr LoadCachedImage(const std::string& path);
  static void ClearImageCache();

  // Drops fonts, colours, classes and every image (the windows' own references too), so a new
  // global.xml can be loaded; ends with the windows to be repainted once reloaded.
  static void ResetGlobalResources();
  static void InvalidateAllWindows();

  // Builds "global.xml" of the resource path: Font, TextColor and Class elements.
  static bool LoadGlobalXml();
  // Builds the skin file's root element into the box: its attributes apply to the box and its
  // children become the box's children. The path is relative to the resource path
  // ("main/tab_setup.xml"). The cached form keeps the parsed file for the next build.
  static bool FillBoxFromXml(Box* box, const std::string& path,
                             const CreateControlCallback& callback = nullptr);
  static bool FillBoxFromXmlCached(Box* box, const std::string& path,
                                   const CreateControlCallback& callback = nullptr);
  static void ClearXmlCache();

  // Hooks of the program.
  static void SetCreateControlCallback(CreateControlCallback callback);
  static const CreateControlCallback& GetCreateControlCallback();
  static void SetAttributeHook(AttributeHook hook);
  static const AttributeHook& GetAttributeHook();
  static void SetImagePathHook(ImagePathHook hook);
  static const ImagePathHook& GetImagePathHook();
  static void SetFontFaceHook(FontFaceHook hook);
  static void SetTextLookupHook(TextLookupHook hook);
  // The language text of a key; "" without a hook.
  static std::string GetText(const std::string& key);
  static void SetTextAntiAlias(bool on);
  static bool TextAntiAlias();
};

// Decodes PNG (or any format gdk-pixbuf reads); null when the bytes are no image.
ImagePtr DecodeImage(const std::string& bytes);

// Removes ".", ".." and doubled separators, turns "\" into "/".
std::string NormalizeResourcePath(const std::string& path);

}  // namespace ui
