// Joining a host base URL and a relative path into a request URL.
#pragma once

#include <string>

namespace ktn {

// relative when base is empty; base + relative when base ends with "/"; else base + "/" +
// relative. relative is a file's path: it is percent-encoded byte by byte except for
// unreserved characters and "/", so names with blanks, "#" or "?" are requested as
// themselves.
std::string JoinUrl(const std::string& base, const std::string& relative);

// The same join for a request that may carry a query: the path before the first "?" is
// encoded as JoinUrl does, the query after it is kept as the caller built it.
std::string JoinUrlWithQuery(const std::string& base, const std::string& relative);

// The same join without any encoding: the request text handed to the callbacks.
std::string JoinRequestText(const std::string& base, const std::string& relative);

}  // namespace ktn
