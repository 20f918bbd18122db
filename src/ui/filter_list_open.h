#pragma once
// Opens a filter list dialog (modal) without bringing the filter records' headers along.

class QWidget;

namespace sievo {

// The web page filters' list when web, else the header filters'.
void RunFilterListDialog(bool web, QWidget* parent);

} // namespace sievo
