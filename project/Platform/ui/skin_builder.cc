#include "Platform/ui/skin_builder.h"

#include <pugixml.hpp>

#include <map>
#include <memory>

#include "Platform/base/error_codes.h"
#include "Platform/base/result.h"
#include "Platform/ui/combo.h"
#include "Platform/ui/label.h"
#include "Platform/ui/list_box.h"
#include "Platform/ui/rich_edit.h"
#include "Platform/ui/web_view.h"
#include "Platform/ui/window.h"

namespace ui {
namespace {

// Deeper trees than any skin needs are cut, so a damaged file cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// These tags hold shared definitions read by LoadGlobals. The tree building skips them, so they
// never count as unknown controls.
bool IsResourceElement(const std::string& name) {
  return name == "Font" || name == "TextColor" || name == "Class";
}

platform::Result ParseDocument(const std::string& text, pugi::xml_document* doc) {
  pugi::xml_parse_result result =
      doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    return platform::Result::Failure(platform::kErrorInvalidData,
                                     std::string("skin XML: ") + result.description() +
                                         " at offset " + std::to_string(result.offset));
  }
  return platform::Result::Success();
}

// The control element that a skin file's root stands for: the root itself, or for <Window>
// its first child that is no resource entry.
pugi::xml_node TemplateElement(const pugi::xml_node& root) {
  if (std::string(root.name()) != "Window") return root;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && !IsResourceElement(child.name())) return child;
  }
  return {};
}

// Applies the file's template to a box the caller owns. The document is only read, so a cached one
// can fill many boxes. Globals are registered again on every fill, also from the cache.
bool FillFromDocument(Box* box, const pugi::xml_document& doc,
                      const CreateControlCallback& callback) {
  pugi::xml_node root = doc.document_element();
  if (!root || !box) return false;
  if (std::string(root.name()) == "Window") SkinBuilder::LoadGlobals(root);
  pugi::xml_node element = TemplateElement(root);
  if (!element) return false;
  SkinBuilder builder(callback);
  return builder.FillBox(box, element);
}

}  // namespace

// Maps a tag to a control of the kit; the match is exact and case counts. Null tells BuildControl
// to ask the callback.
std::unique_ptr<Control> CreateKitControl(const std::string& name) {
  if (name == "Control") return std::make_unique<Control>();
  if (name == "Label") return std::make_unique<Label>();
  if (name == "Button") return std::make_unique<Button>();
  if (name == "Option") return std::make_unique<Option>();
  if (name == "CheckBox") return std::make_unique<CheckBox>();
  if (name == "Progress") return std::make_unique<Progress>();
  if (name == "Box") return std::make_unique<Box>();
  if (name == "VBox") return std::make_unique<VBox>();
  if (name == "HBox") return std::make_unique<HBox>();
  if (name == "TabBox") return std::make_unique<TabBox>();
  if (name == "ScrollableBox") return std::make_unique<ScrollableBox>();
  if (name == "ListBox") return std::make_unique<ListBox>();
  if (name == "ListContainerElement") return std::make_unique<ListContainerElement>();
  if (name == "Combo") return std::make_unique<Combo>();
  if (name == "RichEdit") return std::make_unique<RichEdit>();
  if (name == "WebView") return CreateWebViewOrPlaceholder();
  return nullptr;
}

SkinBuilder::SkinBuilder(CreateControlCallback callback) : callback_(std::move(callback)) {}

std::unique_ptr<Box> SkinBuilder::BuildWindow(const std::string& path, Window* window) {
  std::string text;
  if (!SkinResources().ReadResource(path, &text)) {
    error_ = "skin file not found: " + path;
    return nullptr;
  }
  return BuildWindowFromText(text, window);
}

std::unique_ptr<Box> SkinBuilder::BuildWindowFromText(const std::string& xml, Window* window) {
  pugi::xml_document doc;
  const platform::Result parsed = ParseDocument(xml, &doc);
  if (!parsed.Ok()) {
    error_ = parsed.message;
    return nullptr;
  }
  return BuildRoot(doc.document_element(), window);
}

// Builds the root box. The window may be null: its attributes are then skipped, but the globals
// still load. A result can come together with an error text, because a tree cut for its depth is
// still returned.
std::unique_ptr<Box> SkinBuilder::BuildRoot(const pugi::xml_node& root, Window* window) {
  if (!root) {
    error_ = "skin XML has no root element";
    return nullptr;
  }
  if (std::string(root.name()) == "Window") {
    if (window) {
      for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        std::string name = a.name();
        if (name == "size") window->SetInitSize(ParseSize(a.value()));
        // The caption is parsed as a rectangle, not as a title text.
        if (name == "caption") window->SetCaption(ParseRect(a.value()));
        if (name == "translucent" || name == "layered")
          window->SetTranslucent(ParseBool(a.value()));
      }
    }
    LoadGlobals(root);
  }
  pugi::xml_node element = TemplateElement(root);
  if (!element) {
    error_ = "skin XML holds no control";
    return nullptr;
  }
  std::unique_ptr<Control> control = BuildControl(element, 0);
  if (!control) {
    error_ = std::string("unknown skin class: ") + element.name();
    return nullptr;
  }
  if (auto* box = dynamic_cast<Box*>(control.get())) {
    // Ownership moves from the Control pointer to a Box pointer of the same object, so the first
    // must let go before the second takes it.
    control.release();
    return std::unique_ptr<Box>(box);
  }
  // A single plain control becomes the only child of a box.
  auto box = std::make_unique<Box>();
  box->Add(std::move(control));
  return box;
}

void SkinBuilder::LoadGlobals(const pugi::xml_node& root) {
  for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
    std::string name = node.name();
    if (name == "Font") {
      SkinResources().AddSkinFont(node.attribute("id").value(), node.attribute("name").value(),
                                  ParseInt(node.attribute("size").value()).value_or(12),
                                  ParseBool(node.attribute("bold").value()),
                                  ParseBool(node.attribute("underline").value()),
                                  ParseBool(node.attribute("italic").value()),
                                  ParseBool(node.attribute("default").value()));
    } else if (name == "TextColor") {
      if (auto color = ParseHexColor(node.attribute("value").value())) {
        SkinResources().AddTextColor(node.attribute("name").value(), *color);
      }
    } else if (name == "Class") {
      SkinResources().AddClass(node.attribute("name").value(), node.attribute("value").value());
    }
  }
}

// Creates one control and its subtree; null when neither the kit nor the callback knows the tag.
std::unique_ptr<Control> SkinBuilder::BuildControl(const pugi::xml_node& node, int depth) {
  std::string cls = node.name();
  std::unique_ptr<Control> control = CreateKitControl(cls);
  // The callback is asked second, so it can add classes but not replace one of the kit, such as
  // "Button".
  if (!control && callback_) control = callback_(cls);
  if (!control) return nullptr;
  ApplyAttributes(control.get(), node);
  // Only boxes take children; elements nested in a plain control are ignored. Attributes are set
  // before the children are added.
  if (auto* box = dynamic_cast<Box*>(control.get())) BuildChildren(box, node, depth + 1);
  return control;
}

void SkinBuilder::ApplyAttributes(Control* control, const pugi::xml_node& node) {
  // Style classes first, so the element's own attributes override them.
  if (pugi::xml_attribute cls = node.attribute("class")) control->ApplyStyleClasses(cls.value());
  // Attributes are applied in file order, so where two of them affect the same setting the later
  // one wins.
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string name = a.name();
    if (name == "class") continue;
    control->SetAttribute(name, a.value());
  }
}

void SkinBuilder::BuildChildren(Box* box, const pugi::xml_node& node, int depth) {
  // The root is built at depth 0 and its children at 1. A box at depth 63 gets here with 64, so
  // its children are dropped while everything above them stays.
  if (depth >= kMaxDepth) {
    error_ = "skin XML nested too deeply";
    return;
  }
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || IsResourceElement(child.name())) continue;
    // Unknown classes are left out with their children; the skin stays usable.
    box->Add(BuildControl(child, depth));
  }
}

// The element's tag is not used to create anything: its attributes go to the given box and its
// children are added to it. Children the box already has are not removed here.
bool SkinBuilder::FillBox(Box* box, const pugi::xml_node& element) {
  if (!box || !element) return false;
  ApplyAttributes(box, element);
  BuildChildren(box, element, 0);
  return true;
}

bool SkinResourceManager::LoadGlobalXml() {
  std::string text;
  if (!ReadResource(GetResourcePath() + "global.xml", &text)) return false;
  pugi::xml_document doc;
  if (!ParseDocument(text, &doc).Ok()) return false;
  SkinBuilder::LoadGlobals(doc.document_element());
  return true;
}

bool SkinResourceManager::FillBoxFromXml(Box* box, const std::string& path,
                                         const CreateControlCallback& callback) {
  std::string text;
  if (!ReadResource(GetSkinFilePath("", path), &text)) return false;
  pugi::xml_document doc;
  if (!ParseDocument(text, &doc).Ok()) return false;
  return FillFromDocument(box, doc, callback);
}

bool SkinResourceManager::FillBoxFromXmlCached(Box* box, const std::string& path,
                                               const CreateControlCallback& callback) {
  std::string full = GetSkinFilePath("", path);
  auto it = xmlCache_.find(full);
  if (it == xmlCache_.end()) {
    std::string text;
    if (!ReadResource(full, &text)) return false;
    auto doc = std::make_shared<pugi::xml_document>();
    if (!ParseDocument(text, doc.get()).Ok()) return false;
    it = xmlCache_.emplace(full, std::move(doc)).first;
  }
  return FillFromDocument(box, *it->second, callback);
}

void SkinResourceManager::ClearXmlCache() {
  xmlCache_.clear();
}

}  // namespace ui
