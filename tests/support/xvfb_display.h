// A private X server for window tests: starts Xvfb on a free display number and points
// DISPLAY at it for the life of the object (tests run in parallel, so each program gets
// its own server).
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class XvfbDisplay {
 public:
  // screen is Xvfb's "WIDTHxHEIGHTxDEPTH"; with fbdir the server keeps its screen in
  // fbdir/Xvfb_screen0 (an XWD image), where every window shows as drawn, whatever its depth.
  explicit XvfbDisplay(const std::string& screen = "1280x800x24", const std::string& fbdir = "");
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return pid_ > 0; }
  // ":N"
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace testing_support
