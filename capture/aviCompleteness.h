#pragma once
// Whether an AVI file is whole, read from its RIFF chunk sizes. A demuxer
// plays what it can of a cut-off or never-closed AVI and then reports a
// plain end of stream, so the damage has to be seen in the file itself.

#include <string>

// Empty when the file is no AVI, cannot be read or is whole; otherwise what
// is wrong, e.g. "it is 507531 bytes shorter than its header says".
std::string aviDamage(const std::string& path);
