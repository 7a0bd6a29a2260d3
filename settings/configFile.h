#pragma once
// emotion.cfg, in the working directory: the four emotion levels and the
// minimum object size, kept from one run to the next.
//
// Format: five numbers separated by white space, in this order:
//   happyLevel sadLevel angerLevel surpriseLevel minObjectSize
// The levels are decimal floating-point numbers, the size an unsigned
// decimal integer. Written as "0.2 0.5 0.5 0.5 100" and a line end (six
// significant digits, C locale whatever the program's locale).
//
// The fields are read one by one: one that does not parse keeps its value,
// with a one-line warning on standard error naming its line, and the others
// are still read; missing fields keep theirs without a word. A field that
// parses partly takes its leading part ("100.7" as the size gives 100). A
// UTF-8 byte order mark at the start is skipped. Only the first 64 KiB of
// the file are looked at, so a huge or endless file cannot stall the start.
// A level that is not a finite number within +-100, and a size with a minus
// sign or above 4294967295, count as fields that do not parse.
//
// Only a regular file is read. Something at the name that cannot be read (a
// file without read permission, a folder, a link that loops) is warned about
// at the load and then never written over, so the user's values in it are
// not replaced by the defaults.
//
// Saving never writes into the old file: see toolkit/replaceFile.h.

#include <cstddef>
#include <string>

inline constexpr const char* configFileName = "emotion.cfg";
inline constexpr std::size_t configReadLimit = 64 * 1024;
inline constexpr double maxLevelMagnitude = 100.0;

// Sets the load-time settings (model parameters, draw switches, emotions on,
// minimum object size 100) and reads emotion.cfg if there is one. Silent when
// there is none; when it cannot be read:
//   vorn: warning: emotion.cfg cannot be read: <reason>; the defaults are used and it is not written over
// A run starts with the pipeline's loadSettings (pipeline/pipeline.h), which also rebuilds the model grid.
void loadSettingsFile();

// Writes the four levels and the minimum object size to emotion.cfg through a
// new file renamed over the old one. When that fails, or the file could not
// be read at the last load, the old file stays as it was and one line on
// standard error says so:
//   vorn: warning: emotion.cfg not saved: <reason>; the old file is kept
void saveSettings();

// The same, for a caller that reports the outcome itself ("save" over the
// control socket): false with the reason, and nothing printed.
bool saveSettingsSafely(std::string& why);

// Reads "<label> <minObjectSize>" from emotion.cfg (the label a word of at
// most 99 characters) and takes the size. Shows "Cant find config file
// (emotion.cfg)" when there is no file; changes nothing when the label is
// longer or the size does not parse.
void reloadSettings();
