#pragma once
// The context menu of an editor's fields: the field's own entries (file URL, blocklists, the
// match test, Base64) above the standard edit entries.

#include "ui/match_test_window.h"

#include <QString>

#include <functional>

class QWidget;

namespace sievo {

enum FieldEntries : unsigned {
    kEntryFileUrl = 0x1,    // "Insert a &File URL"
    kEntryBlocklists = 0x2, // "&Add Blocklist", "&Edit Blocklist"
    kEntryTest = 0x4,       // "&Test matching"
    kEntryMime = 0x8,       // "&MIME encode/decode"
};

// field is a QLineEdit or QPlainTextEdit. For kEntryTest, test gives the match test's
// sources (the field itself as the expression) and title names the window.
void AttachFieldMenu(QWidget* field, unsigned entries, MatchTestSources test = {},
                     std::function<QString()> title = {});

} // namespace sievo
