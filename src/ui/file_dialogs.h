#pragma once
// The file dialogs of the main window's commands, filled into CommandUi.

namespace sievo {

void InstallFileDialogs();

} // namespace sievo
