#pragma once
// The posted-data logger: pushed on the server conn for the length of a request body, it
// copies posted form data into the message log, one field per line. The values of fields
// named like passwords and tokens are shown as "(hidden)".

namespace sievo {

struct Conn;

// Longest logged line; longer ones go on indented on the next line.
inline constexpr int kPostLogLine = 80;
inline constexpr int kPostLogIndent = 4;
// Longest field name looked at when deciding whether its value is hidden.
inline constexpr int kPostLogNameMax = 64;

// Pushes the logger when log category 3 is on. 1 when it was added.
int AddPostLog(Conn& conn);
// Logs a pending line and takes the logger off the conn again.
void RemovePostLog(Conn& conn);

} // namespace sievo
