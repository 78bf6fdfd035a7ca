// What the program hands its windows when it makes them: the launcher's context and the
// engine the worker thread runs. The main window passes it on to the forms, pages and
// dialogs it opens, so no window reaches for a process-wide one.
#pragma once

namespace ktn {

class Engine;
class LauncherContext;

struct WindowsDeps {
  LauncherContext& context;
  Engine& engine;
};

}  // namespace ktn
