#pragma once
// Line helpers shared by every section reader of a configuration file: reading lines,
// splitting "key = value", continuation values, truth values and paths relative to the
// program folder.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace sievo {

// Buffer size the section readers use for ReadConfigLine.
constexpr std::size_t ConfigLineSize = 4095;
// FindSection reads lines of at most this many characters.
constexpr std::size_t SectionLineSize = 1022;
// ExpandProgramPath keeps at most this many characters.
constexpr std::size_t ConfigPathMax = 1023;
// Marker written in front of a path inside the program folder.
constexpr std::string_view ProgramPathMarker = "..\\";

// Reads one line of a section. Skips spaces and tabs first. Returns 0 at the end of the
// stream, -1 when the next character is "[" (left unread: the section ends there), else the
// line's first character as an unsigned byte value (below 32: an empty line). The line goes
// into buffer (NUL-terminated, newline kept, a CR before it dropped); a line longer than
// size - 1 characters is cut and the rest of it skipped.
[[nodiscard]] int ReadConfigLine(std::FILE* stream, char* buffer, std::size_t size);

// Splits a "key = value" line in place (NUL bytes are written into it). Returns false when the
// line is no key line. The value loses one double quote at each end and trailing blanks.
[[nodiscard]] bool SplitKeyValue(char* line, std::string_view* key, std::string_view* value);

// The value of a continuation line, trimmed and unquoted like a value; false when empty.
[[nodiscard]] bool ContinuationValue(char* line, std::string_view* value);

// True when the stream's last line has no line end and stops inside a double-quoted value (a
// key line's value, or a continuation line, that opens a quote and does not close it): the
// file was cut off, and reading it would give a shortened value. section and key tell where.
// Reads the stream to its end and puts it back at its start.
bool EndsInsideQuotedValue(std::FILE* stream, std::string* section, std::string* key);

// A decimal number with an optional sign; 0 without digits; clamped to the int range.
int ParseConfigNumber(std::string_view text);

// True when the value is a positive number or begins with T, t, Y or y.
bool ParseTruth(std::string_view value);

// What `--check` accepts as written on purpose: a number is an optional sign and digits only;
// a truth value is a number or begins with T, F, Y or N (any case).
bool IsConfigNumber(std::string_view text);
bool IsTruthValue(std::string_view value);

// "%s = %s\n" with "TRUE" or "FALSE", optionally after a leading text (the [Proxies] lines
// start with a blank).
void WriteTruthLine(std::FILE* stream, std::string_view key, bool on, std::string_view lead = {});

// Reads up to the line that opens the named section (compared without case) and leaves the
// stream after it. Returns whether it was found.
[[nodiscard]] bool FindSection(std::FILE* stream, std::string_view name);

// Section name of a line whose first character other than blanks and control characters is
// "[" and which has a "]"; false otherwise.
[[nodiscard]] bool SectionName(std::string_view line, std::string_view* name);

// "..\rest" or "../rest" becomes program_folder + rest, the backslashes of rest turned into
// "/" (program_folder ends with "/").
void ExpandProgramPath(std::string& path, std::string_view program_folder);

// A path inside program_folder becomes "..\" + the rest, when the folder is longer than 3
// characters.
void ShortenProgramPath(std::string& path, std::string_view program_folder);

// True when the path ends, without case, in a reserved device name (NUL, CON, AUX, CLOCK$,
// CONFIG$). Such a path is never opened as a configuration.
bool IsDeviceName(std::string_view path);

} // namespace sievo
