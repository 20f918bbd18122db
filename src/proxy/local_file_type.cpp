#include "proxy/local_file.h"

#include <fstream>
#include <map>
#include <sstream>

namespace sievo {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Extension (lower case) to media type, read once from the system's table.
std::map<std::string, std::string> LoadMediaTypes() {
    std::map<std::string, std::string> types;
    std::ifstream in(kMimeTypesFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string type, ext;
        words >> type;
        while (words >> ext) {
            for (char& c : ext)
                c = Lower(c);
            types.emplace(ext, type);
        }
    }
    return types;
}

} // namespace

std::string LocalContentType(std::string_view path) {
    if (path.empty() || path.back() == '/') return "text/html";
    // The extension is whatever follows the last dot of the last path segment, however long
    // (".woff2", ".webmanifest").
    const std::string_view tail =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const auto dot = tail.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    std::string ext(tail.substr(dot + 1));
    for (char& c : ext)
        c = Lower(c);
    static const std::map<std::string, std::string> types = LoadMediaTypes();
    const auto it = types.find(ext);
    return it != types.end() ? it->second : "text/plain";
}

} // namespace sievo
