#pragma once

#include <string>
#include <string_view>

namespace sievo {

// Where the program folder is looked for, in this order.
struct FolderInputs {
    std::string home_opt;        // --home DIR, empty when not given
    std::string exe_folder;      // the executable's folder, trailing "/"
    std::string xdg_config_home; // $XDG_CONFIG_HOME, may be empty
    std::string user_home;       // $HOME, may be empty
};

// The folder given by --home; else the executable's folder when it holds default.cfg (a
// portable install, the build tree); else $XDG_CONFIG_HOME/sievomat/ (~/.config/sievomat/),
// created when missing and seeded from the installed data in <exe>/../share/sievomat/.
// Returns 1 with the absolute folder (trailing "/") in *folder, or 0 with a message in *error.
[[nodiscard]] int FindProgramFolder(const FolderInputs& in, std::string* folder, std::string* error);

// The program folder with a trailing "/", computed once at start-up.
const std::string& ProgramFolder();

// Sets the folder that ProgramFolder() returns; start-up only, before other threads run.
// Until set, ProgramFolder() is the executable's folder.
void SetProgramFolder(std::string folder);

// A stored path: ".." followed by "/" or "\" means inside the program folder, and the
// backslashes of the rest become "/". Any other path comes back unchanged.
std::string ProgramPath(std::string_view stored);

} // namespace sievo
