/*
 * Makes a uniquely named folder under the system's temporary directory, writes files into it and
 * deletes the whole tree in the destructor, while ReadFile returns the bytes of a file at a given
 * path.
 */
#pragma once

// A temporary folder removed with its contents at the end of the scope.

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace sievo::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sievo-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the writable copy in tmpl.
        char* p = mkdtemp(tmpl.data());
        if (p) path_ = p;
    }
    ~TempDir() {
        std::error_code ec;
        // path_ is empty when mkdtemp failed, and the error_code overload reports failures without
        // throwing from the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The folder with a trailing "/".
    std::string slash() const { return path_ + "/"; }
    std::string Write(const std::string& name, const std::string& text) const {
        std::string file = path_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace sievo::test
