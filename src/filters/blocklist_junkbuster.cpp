// Junkbuster-style patterns ("ads.example.com/banners/*.gif") rewritten into matching
// expressions, character by character.

#include "filters/blocklist.h"

namespace sievo {

std::string ConvertJunkbusterLine(const char* text) {
    std::string out;
    if (!text) return out;
    const char* s = text;
    if (*s == '$')
        ++s;
    else
        out = "[^/:]++"; // any host prefix
    // A pattern that begins with a path replaces the host prefix instead of adding to it, so
    // "/ads" gives "[^/]+/ads".
    if (*s == '/') {
        out = "[^/]+";
        if (s[1] == '*') s += 2;
    }
    char dot = '.';                  // "." in the host part, any byte in the path
    size_t mark = std::string::npos; // where the last "[" or "{" went
    while (*s && *s != ' ') {
        char c = *s;
        switch (c) {
        case '*':
            out += "\\w";
            break;
        case '+':
            out += "++{1,*}";
            break;
        case '.':
            if (s[1] == '*') {
                out += "\\w";
                ++s;
            } else {
                out += dot;
            }
            break;
        case '/':
            out += '/';
            dot = '?';
            break;
        case '?':
            if (s == text) break;
            // The item before becomes a group with an empty alternative: "ab?" gives "a(b|)" after
            // the prefix, and "[ab]?" gives "([ab]|)", its "(" going in at mark. A group that is
            // already there only gains the empty alternative.
            if (!out.empty() && out.back() == ')') {
                out.pop_back();
                out += "|)";
            } else if (!out.empty() && out.back() == ']') {
                if (mark != std::string::npos) {
                    out.insert(mark, 1, '(');
                    out += "|)";
                    mark = std::string::npos;
                }
            } else {
                out.insert(out.empty() ? 0 : out.size() - 1, 1, '(');
                out += "|)";
            }
            break;
        case '[': {
            // The class is copied as it stands, so that "." or "*" inside it is not rewritten. s
            // already points past it, hence the continue around the step at the loop's end.
            mark = out.size();
            const char* close = s;
            while (*close && *close != ']')
                ++close;
            if (*close) ++close;
            out.append(s, close);
            s = close;
            continue;
        }
        case '\\':
            if (s[1] == '.') {
                out += '.';
                // Stepping over the escaped byte is safe only because s[1] was found not to be the
                // terminator.
                ++s;
            } else if (s[1]) {
                out += c;
                out += s[1];
                ++s;
            } else {
                out += c;
            }
            break;
        case '{':
            mark = out.size();
            out += '{';
            break;
        case '}':
            if (mark != std::string::npos) {
                // The repeat sign belongs before the brace, which is already written: "a{2}"
                // becomes "a++{2}".
                out.insert(mark, "++");
                mark = std::string::npos;
            }
            out += '}';
            break;
        default:
            out += c;
            break;
        }
        ++s;
    }
    return out;
}

} // namespace sievo
