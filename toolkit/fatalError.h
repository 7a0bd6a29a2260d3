#pragma once
// The one way the program gives up: the text on the given stream, then exit
// status 1 at once.

#include <functional>
#include <iosfwd>
#include <string_view>

// Flushes standard output and standard error (so nothing written earlier is
// lost or overtaken), writes `text` and a line end to `stream`, runs
// `lastAct` if given (closing a channel, say), flushes every stream and ends
// the process with status 1. No destructors or exit handlers run: other
// threads may still be using the objects they would tear down.
[[noreturn]] void fatalExit(std::ostream& stream, std::string_view text,
                            const std::function<void()>& lastAct = {});

// A condition that must not happen: "error  :  <message>" on standard error.
[[noreturn]] void fatalError(std::string_view message);
