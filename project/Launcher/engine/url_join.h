// Joining a host base URL and a relative path into a request URL.
#pragma once

#include <string>

// relative when base is empty; base + relative when base ends with "/"; else base + "/" +
// relative. The path part of relative (everything before the first "?") is percent-encoded
// byte by byte except for unreserved characters and "/", so names with blanks or "#" are
// requested as themselves; a query after "?" is kept as the caller built it.
std::string JoinUrl(const std::string& base, const std::string& relative);

// The same join without any encoding: the request text handed to the callbacks.
std::string JoinRequestText(const std::string& base, const std::string& relative);
