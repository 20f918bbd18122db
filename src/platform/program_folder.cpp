/*
 * Picks the program folder at start-up and resolves stored paths against it. FindProgramFolder
 * only works out the answer from its inputs; SetProgramFolder stores a folder in gFolder, which
 * ProgramFolder hands out by reference and ProgramPath puts in front of paths. Because of that
 * reference, the folder must be set before other threads read it.
 */
#include "platform/program_folder.h"

#include "platform/posix.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace sievo {
namespace {
std::string gFolder;
std::once_flag gFolderOnce;

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string Absolute(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) return {};
    return WithSlash(real.get());
}
} // namespace

int FindProgramFolder(const FolderInputs& in, std::string* folder, std::string* error) {
    if (!in.home_opt.empty()) {
        std::string abs = DirExists(in.home_opt) ? Absolute(in.home_opt) : std::string();
        // A bad --home ends the search here rather than falling through to another folder.
        if (abs.empty()) {
            *error = "--home: no such folder: " + in.home_opt;
            return 0;
        }
        *folder = abs;
        return 1;
    }
    if (!in.exe_folder.empty() && FileExists(WithSlash(in.exe_folder) + "default.cfg")) {
        *folder = WithSlash(in.exe_folder);
        return 1;
    }
    std::string base;
    // A relative XDG_CONFIG_HOME counts as unset. With HOME "/home/u" the folder then becomes
    // "/home/u/.config/sievomat/".
    if (!in.xdg_config_home.empty() && in.xdg_config_home.front() == '/')
        base = WithSlash(in.xdg_config_home);
    else if (!in.user_home.empty())
        base = WithSlash(in.user_home) + ".config/";
    else {
        *error = "no program folder: neither XDG_CONFIG_HOME nor HOME is set (use --home DIR)";
        return 0;
    }
    std::string dir = base + "sievomat/";
    if (!MakeDirs(dir.substr(0, dir.size() - 1), 0700)) {
        *error = "cannot create the program folder " + dir;
        return 0;
    }
    // Every start adds what an upgrade brought (new help pages, say); a file that is there
    // already, changed or not, is never replaced.
    if (!in.exe_folder.empty()) {
        std::string data = WithSlash(in.exe_folder) + "../share/sievomat";
        if (DirExists(data)) (void)CopyTree(data, dir.substr(0, dir.size() - 1)); // best-effort
    }
    *folder = Absolute(dir);
    if (folder->empty()) {
        *error = "cannot use the program folder " + dir;
        return 0;
    }
    return 1;
}

void SetProgramFolder(std::string folder) {
    // Uses up the flag with an empty call, so that a later ProgramFolder() does not overwrite the
    // folder with ExeFolder().
    std::call_once(gFolderOnce, [] {});
    gFolder = WithSlash(std::move(folder));
}

const std::string& ProgramFolder() {
    std::call_once(gFolderOnce, [] { gFolder = ExeFolder(); });
    return gFolder;
}

std::string ProgramPath(std::string_view stored) {
    if (stored.size() < 3 || stored[0] != '.' || stored[1] != '.' || (stored[2] != '/' && stored[2] != '\\'))
        return std::string(stored);
    // "..\help\a.txt" loses its first three characters and becomes the program folder plus
    // "help/a.txt".
    std::string out = ProgramFolder();
    for (char c : stored.substr(3))
        out += c == '\\' ? '/' : c;
    return out;
}

} // namespace sievo
