#pragma once
// Replacing a small file so that it is either the old one or the whole new one,
// never something between: the text goes to a new file in the same folder,
// is flushed to the disk and renamed over the old name.
//
// The name itself is never followed: a symbolic link there is replaced by the
// new file and its target stays untouched, and a link owned by another user
// is left alone (in a shared folder it may point anywhere). Anything else that
// is not a regular file (a folder, a pipe) is left alone too. SIGINT and
// SIGTERM are held back in the calling thread for the length of the call, so a
// second stop signal cannot cut a save in half; they arrive once it is done.

#include <string>
#include <string_view>

// Writes `text` as the file `path`. True when the new file is in place; false,
// with `reason` set (one phrase, no line end), when the old file, or the
// absence of one, stays exactly as it was.
bool replaceFile(const std::string& path, std::string_view text, std::string& reason);
