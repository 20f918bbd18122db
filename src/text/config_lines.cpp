/*
 * Reads, interprets and writes the lines of a sectioned configuration held in a stdio stream.
 * FindSection places the stream behind a heading; ReadConfigLine then delivers lines until it
 * returns 0 or -1, and SplitKeyValue or ContinuationValue takes each buffer apart. Those two work
 * in place: the views they return point into the caller's buffer and last only until it is filled
 * again. The number and truth helpers interpret such a view, and the path helpers convert between
 * the stored form and the full path.
 */
#include "text/config_lines.h"
#include "text/string_helpers.h"

#include <climits>
#include <cstring>
#include <vector>

namespace sievo {

namespace {

// The file format compares bytes as signed 8-bit values: "below '!'" takes in the control
// characters, the blank and every byte from 0x80 up.
bool BelowBang(char c) {
    return static_cast<signed char>(c) < '!';
}

bool IsBlank(int c) {
    return c == ' ' || c == '\t';
}

// Reads the rest of a line that starts with c into buffer; cuts it at size - 1 characters and
// skips what is left of it. Drops the CR of a CR LF ending. A NUL byte reads as a blank: as
// the line's end it would end the whole section, and everything after it would be lost.
void ReadRest(std::FILE* stream, int c, char* buffer, std::size_t size) {
    std::size_t n = 0;
    while (c != EOF) {
        // Stops storing at size - 1 to leave room for the NUL, but reading goes on to the line
        // end, so the next call starts on a new line. A cut line has no newline in the buffer.
        if (n + 1 < size) buffer[n++] = c == 0 ? ' ' : static_cast<char>(c);
        if (c == '\n') break;
        c = std::getc(stream);
    }
    if (n >= 2 && buffer[n - 1] == '\n' && buffer[n - 2] == '\r') {
        buffer[n - 2] = '\n';
        --n;
    }
    if (size > 0) buffer[n] = '\0';
}

// Removes trailing bytes below '!' and then one double quote; returns the new end.
char* TrimValueEnd(char* start, char* end) {
    // The blanks and the line end go first, so a closing quote in front of them is found. Only one
    // quote is removed: a value ending in two keeps one.
    while (end > start && BelowBang(end[-1]))
        --end;
    if (end > start && end[-1] == '"') --end;
    *end = '\0';
    return end;
}

} // namespace

int ReadConfigLine(std::FILE* stream, char* buffer, std::size_t size) {
    int c;
    do {
        // A newline is no blank here, so an empty line ends the loop and is returned as a line of
        // its own.
        c = std::getc(stream);
    } while (IsBlank(c));
    if (c == EOF) {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    if (c == '[') {
        // The bracket goes back so that FindSection can read the heading as a whole line; until
        // then each further call returns -1 again.
        std::ungetc(c, stream);
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    ReadRest(stream, c, buffer, size);
    // A CR LF line reads as an empty line, like a LF one.
    return size > 1 ? static_cast<unsigned char>(buffer[0]) : static_cast<unsigned char>(c);
}

bool SplitKeyValue(char* line, std::string_view* key, std::string_view* value) {
    char* p = line;
    while (IsBlank(*p))
        ++p;
    char* key_start = p;
    // A NUL counts as below '!', which also ends this loop at the end of the line.
    while (!BelowBang(*p) && *p != '=')
        ++p;
    char* key_end = p;
    while (IsBlank(*p))
        ++p;
    // Nothing has been written yet, so a refused line is unchanged and can still go to
    // ContinuationValue. A key with a blank inside, such as "a b = 1", ends up here, because the
    // "b" stands where "=" is expected.
    if (*p != '=') return false;
    ++p;
    *key_end = '\0';
    while (IsBlank(*p))
        ++p;
    if (*p == '"') ++p;
    // For Port = "8080" the opening quote is already behind p and the end loses the other, leaving
    // 8080. An empty value gives an empty view and still counts as a key line.
    char* end = TrimValueEnd(p, p + std::strlen(p));
    *key = std::string_view(key_start, static_cast<std::size_t>(key_end - key_start));
    *value = std::string_view(p, static_cast<std::size_t>(end - p));
    return true;
}

bool ContinuationValue(char* line, std::string_view* value) {
    char* p = line;
    // The NUL test comes first because a NUL is itself below '!' and the loop would run past the
    // end.
    while (*p != '\0' && BelowBang(*p))
        ++p;
    if (*p == '"') ++p;
    char* end = p + std::strlen(p);
    char* last = end;
    while (last > p && BelowBang(last[-1]))
        --last;
    // Tested before the closing quote is removed: a line of two quotes is accepted with an empty
    // value, while blanks or a single quote give false.
    if (last == p) return false;
    end = TrimValueEnd(p, end);
    *value = std::string_view(p, static_cast<std::size_t>(end - p));
    return true;
}

bool IsConfigNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    // At least one digit must follow the sign and nothing may follow the digits: "-5" passes, "-"
    // and "5 " do not.
    return i > digits && i == text.size();
}

bool IsTruthValue(std::string_view value) {
    if (value.empty()) return false;
    switch (value[0]) {
    case 'T':
    case 't':
    case 'F':
    case 'f':
    case 'Y':
    case 'y':
    case 'N':
    case 'n':
        return true;
    default:
        return IsConfigNumber(value);
    }
}

// Keeps only the current line and the latest section name while reading, then judges the line left
// over at the end. An empty stream counts as properly ended. For a continuation line the key comes
// back empty.
bool EndsInsideQuotedValue(std::FILE* stream, std::string* section, std::string* key) {
    std::string line, last_section;
    bool ended = true; // the last line had its line end
    for (int c; (c = std::getc(stream)) != EOF;) {
        if (ended) line.clear();
        ended = c == '\n';
        if (ended) {
            std::string_view name;
            // The name is a view into line, which the next line overwrites, so it is copied.
            if (SectionName(line, &name)) last_section = name;
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    std::rewind(stream);
    if (ended) return false;
    std::string_view text(line);
    std::size_t at = text.find_first_not_of(" \t");
    if (at == std::string_view::npos) return false;
    std::string key_name;
    if (text[at] != '"') {
        // A key line: the value starts after the "=".
        std::vector<char> copy(line.begin(), line.end());
        // SplitKeyValue needs a terminated, writable line and puts NUL bytes into it; the copy
        // keeps text intact for the search below.
        copy.push_back('\0');
        std::string_view name, value;
        if (!SplitKeyValue(copy.data(), &name, &value)) return false;
        key_name = name;
        // The split succeeded, so an "=" exists and the first one is the separator.
        at = text.find('=');
        at = text.find_first_not_of(" \t", at + 1);
        if (at == std::string_view::npos || text[at] != '"') return false;
    }
    std::string_view value = text.substr(at + 1);
    while (!value.empty() && BelowBang(value.back()))
        value.remove_suffix(1);
    // A quote as the last byte closes the value: Name = "ab" is complete, Name = "ab is cut off.
    if (!value.empty() && value.back() == '"') return false;
    if (section) *section = last_section;
    if (key) *key = key_name;
    return true;
}

int ParseConfigNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // Holding n at INT_MAX + 1 prevents overflow on long digit runs and still lets the
        // negative side reach INT_MIN.
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    return static_cast<int>(n);
}

bool ParseTruth(std::string_view value) {
    // "2" is true; "0" and "-1" fall through to the letter test and are false.
    if (ParseConfigNumber(value) > 0) return true;
    if (value.empty()) return false;
    char c = value[0];
    return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

void WriteTruthLine(std::FILE* stream, std::string_view key, bool on, std::string_view lead) {
    std::fprintf(stream, "%.*s%.*s = %s\n", static_cast<int>(lead.size()), lead.data(),
                 static_cast<int>(key.size()), key.data(), on ? "TRUE" : "FALSE");
}

// The name is returned as a view into line, without trimming blanks inside the brackets.
bool SectionName(std::string_view line, std::string_view* name) {
    std::size_t i = 0;
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ')
        ++i;
    if (i >= line.size() || line[i] != '[') return false;
    std::size_t close = line.find(']', i + 1);
    if (close == std::string_view::npos) return false;
    *name = line.substr(i + 1, close - i - 1);
    return true;
}

// Searches forward from the current position without rewinding, so a section that lies before it
// is not found. Of several sections with the same name the next one wins.
bool FindSection(std::FILE* stream, std::string_view name) {
    char line[SectionLineSize + 1];
    for (;;) {
        int c = std::getc(stream);
        if (c == EOF) return false;
        ReadRest(stream, c, line, sizeof line);
        std::string_view text(line);
        std::size_t i = 0;
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i >= text.size() || text[i] != '[') continue;
        // Here the name runs to the "]" or to the end of the line.
        std::string_view rest = text.substr(i + 1);
        std::size_t close = rest.find(']');
        // A heading without "]" is accepted here, unlike in SectionName; its line end is taken off
        // so that "[Proxies" still matches Proxies.
        if (close == std::string_view::npos) {
            close = rest.size();
            while (close > 0 && (rest[close - 1] == '\n' || rest[close - 1] == '\r'))
                --close;
        }
        if (EqualNoCase(rest.substr(0, close), name)) return true;
    }
}

void ExpandProgramPath(std::string& path, std::string_view program_folder) {
    if (path.size() >= 3 && path[0] == '.' && path[1] == '.' && (path[2] == '\\' || path[2] == '/')) {
        // Files written on another system separate folders with backslashes.
        for (std::size_t i = 3; i < path.size(); ++i)
            if (path[i] == '\\') path[i] = '/';
        // With the folder /opt/p/, "..\lists\a.txt" becomes /opt/p/lists/a.txt.
        path.replace(0, 3, program_folder);
    }
    if (path.size() > ConfigPathMax) path.resize(ConfigPathMax);
}

void ShortenProgramPath(std::string& path, std::string_view program_folder) {
    // The folder itself is left alone; only a longer path can be shortened.
    if (program_folder.size() <= 3 || path.size() <= program_folder.size()) return;
    if (path.compare(0, program_folder.size(), program_folder) != 0) return;
    // Only the front changes: /opt/p/lists/a.txt becomes "..\lists/a.txt", which ExpandProgramPath
    // turns back.
    path.replace(0, program_folder.size(), ProgramPathMarker);
}

bool IsDeviceName(std::string_view path) {
    static constexpr std::string_view kDevices[] = {"NUL", "CON", "AUX", "CLOCK$", "CONFIG$"};
    for (std::string_view device : kDevices)
        if (path.size() >= device.size() && EqualNoCase(path.substr(path.size() - device.size()), device))
            return true;
    return false;
}

} // namespace sievo
