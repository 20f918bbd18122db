#pragma once
// What the OK button of a filter editor does with its fields: checks them, builds the record
// and puts it into the work list, or names the message and the field at fault.

#include "filters/filter_work_list.h"

#include <string>

namespace sievo {

enum class EditMode { Edit = 1, New = 2, Dupe = 3 };

inline constexpr int kWebByteLimitMax = 32767;
inline constexpr int kWebByteLimitNew = 256;
inline constexpr const char* kNewWebFilterName = "New HTML filter";
inline constexpr const char* kUnnamedWebFilter = "Unnamed HTML Filter";
inline constexpr const char* kNewHeaderFilterKey = "New-HTTP-header";

// Field ids, as the editors name their controls.
enum EditorField {
    kFieldWebName = 1011,
    kFieldWebUrl = 1012,
    kFieldWebBounds = 1014,
    kFieldWebLimit = 1015,
    kFieldWebMatch = 1017,
    kFieldWebReplace = 1018,
    kFieldHeaderKey = 1022,
    kFieldHeaderMatch = 1023,
    kFieldHeaderReplace = 1024,
    kFieldHeaderUrl = 1025,
};

struct WebEditorFields {
    std::string name, url, bounds, limit, match, replace;
    bool multi = false;
};
struct HeaderEditorFields {
    std::string key, url, match, replace;
};

struct EditorSave {
    enum Result { kUnchanged, kSaved, kRefused } result = kUnchanged;
    const char* title = nullptr; // kRefused: the message box
    const char* text = nullptr;
    int focus = 0;  // kRefused: the field at fault
    size_t row = 0; // kSaved: the record's row
};

// The fields of a record (mode Edit and Dupe) or of a new filter.
WebEditorFields WebEditorLoad(const Pattern* p);
HeaderEditorFields HeaderEditorLoad(const Pattern* p);

// mode Edit acts on `row`; New and Dupe insert before it. `modified`: any field (or Multi)
// differs from what the editor was opened with.
EditorSave WebEditorSave(FilterWorkList& w, EditMode mode, size_t row, const WebEditorFields& f,
                         bool modified);
EditorSave HeaderEditorSave(FilterWorkList& w, EditMode mode, size_t row, const HeaderEditorFields& f,
                            bool modified);

} // namespace sievo
