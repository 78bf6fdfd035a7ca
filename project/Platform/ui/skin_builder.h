// Builds control trees from skin XML. The XML is parsed with pugixml's default flags: a
// DOCTYPE is skipped and no entity is ever loaded from outside the document.
//
// The format. A window file is <Window size="w,h" caption="l,t,r,height" translucent="true">
// holding Font, TextColor and Class entries and one root control; global.xml holds the
// entries only (<Font id name size bold italic underline default/>, <TextColor name
// value="#AARRGGBB"/>, <Class name value="attribute list"/>). Controls: Control, Label,
// Button, Option, CheckBox, Progress, Box, VBox, HBox, TabBox, ScrollableBox, ListBox,
// ListContainerElement, Combo, RichEdit, WebView; other names go to the factory.
// Every control: name, class (applied first), width and height (a number, "auto",
// "stretch"), margin="l,t,r,b", halign (left center right), valign (top center bottom),
// visible, fadevisible, enabled, mouse, keyboard, cursor (arrow hand ibeam), tooltiptext,
// tooltiptextid, dataid, bkcolor
// (#AARRGGBB or a TextColor name), bkimage, normalimage, hotimage, pushedimage,
// disabledimage (a path relative to the window's skin folder, or "file='..' fade='80'
// dest='l,t,r,b'", dest placing the image inside the control instead of stretching it),
// fadehot, bordersize, bordercolor. Boxes: padding="l,t,r,b", childmargin (a negative one
// overlaps the children). Texts: text,
// textid, font, normaltextcolor, hottextcolor, pushedtextcolor, disabledtextcolor,
// align ("left|center|right top|vcenter|bottom"), textpadding, multiline, endellipsis.
// Option and CheckBox: group, selected, selected...image, selected...textcolor. Progress:
// min, max, value, progressimage, progresscolor, horizontal. TabBox: selectedid. Lists:
// layout="horizontal", vscrollunit, hscrollunit, vscrollbar. Combo: dropboxheight,
// dropboxattr. RichEdit: number, wantreturnmsg, limittext. WebView: url. Any other
// attribute is kept on the control and handed to the program's attribute hook.
#pragma once

#include <memory>
#include <string>

#include "Platform/ui/box.h"
#include "Platform/ui/skin_resources.h"

namespace pugi {
class xml_node;
}

namespace ui {

class Window;

// The kit's own classes by skin element name; null for any other name.
std::unique_ptr<Control> CreateKitControl(const std::string& className);

class SkinBuilder {
 public:
  explicit SkinBuilder(CreateControlCallback callback = nullptr);

  // A window skin: <Window size caption translucent ...> with Font, TextColor and Class
  // entries and one root control. Window attributes apply to the window when one is given.
  // Null when the file is missing or not well-formed, or holds no control.
  std::unique_ptr<Box> BuildWindow(const std::string& path, Window* window);
  std::unique_ptr<Box> BuildWindowFromText(const std::string& xml, Window* window);
  // Applies the root control element's attributes to the box and builds its children into it.
  bool FillBox(Box* box, const pugi::xml_node& root);
  // Global resources: Font, TextColor and Class elements anywhere at the top level.
  static void LoadGlobals(const pugi::xml_node& root);

  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<Box> BuildRoot(const pugi::xml_node& root, Window* window);
  std::unique_ptr<Control> BuildControl(const pugi::xml_node& node, int depth);
  void ApplyAttributes(Control* control, const pugi::xml_node& node);
  void BuildChildren(Box* box, const pugi::xml_node& node, int depth);

  CreateControlCallback callback_;
  std::string error_;
};

}  // namespace ui
