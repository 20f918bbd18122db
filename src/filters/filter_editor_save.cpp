/*
 * Moves a filter between an editor's fields and the work list. The load functions fill the fields
 * from a record or with defaults. The save functions check and trim the fields, build a Pattern
 * and hand it to Finish, which either marks a record rebuilt in place or has Place put the new one
 * into the list. The list's rows change only after a successful build, so a refusal leaves them as
 * they were.
 */
#include "filters/filter_editor_save.h"

#include "filters/header_filters.h"
#include "filters/web_filters.h"

#include <cstdlib>
#include <new>

namespace sievo {

namespace {

constexpr const char* kSyntaxTitle = "Syntax Error";
constexpr const char* kUnknownTitle = "What The ...";
constexpr const char* kUnknownText = "Unknown error adding new pattern\nThis is probably a bug!";

bool IsBlankByte(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // for blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

// Empty: nothing but blanks and control characters.
bool IsEmptyField(std::string_view s) {
    for (char c : s)
        if (!IsBlankByte(c)) return false;
    return true;
}

// The result points into the caller's text, which must outlive it. Trailing blanks stay.
std::string_view TrimLead(std::string_view s) {
    while (!s.empty() && IsBlankByte(s.front()))
        s.remove_prefix(1);
    return s;
}

// Keeps the title and text as bare pointers, so callers must pass strings that last, such as
// literals.
EditorSave Refuse(const char* title, const char* text, int focus) {
    EditorSave r;
    r.result = EditorSave::kRefused;
    r.title = title;
    r.text = text;
    r.focus = focus;
    return r;
}

// Puts a built record into the work list: in place for an Edit of a record built here, as a
// replacement for another Edit, as a new row for New and Dupe.
EditorSave Place(FilterWorkList& w, EditMode mode, size_t row, std::unique_ptr<Pattern> built) {
    EditorSave r;
    r.result = EditorSave::kSaved;
    r.row = row;
    if (mode == EditMode::Edit) {
        WorkListReplace(w, row, std::move(built));
    } else {
        // Taken before the insert, while the size is still the old one: with 3 rows, a row of 9 is
        // reported as 3.
        r.row = std::min(row, w.rows.size());
        WorkListInsert(w, std::move(built), row);
    }
    return r;
}

// A record rebuilt in place is marked edited where it stands; a new one is placed in the list.
EditorSave Finish(FilterWorkList& w, EditMode mode, size_t row, Pattern* rebuilt,
                  std::unique_ptr<Pattern> fresh) {
    // Exactly one of the two carries the record: fresh is empty when rebuilt is set, as the list
    // already holds that record.
    if (!rebuilt) return Place(w, mode, row, std::move(fresh));
    rebuilt->flags |= kPatEdited;
    w.changed = true;
    EditorSave r;
    r.result = EditorSave::kSaved;
    r.row = row;
    return r;
}

} // namespace

WebEditorFields WebEditorLoad(const Pattern* p) {
    WebEditorFields f;
    // A null record means a new filter: the fields not set here stay empty and Multi stays off.
    if (!p) {
        f.name = kNewWebFilterName;
        f.limit = std::to_string(kWebByteLimitNew);
        return f;
    }
    f.name = p->name;
    f.url = p->url;
    f.bounds = p->bounds;
    f.limit = std::to_string(p->limit);
    f.match = p->match;
    f.replace = p->replace;
    f.multi = p->Has(kPatMulti);
    return f;
}

HeaderEditorFields HeaderEditorLoad(const Pattern* p) {
    HeaderEditorFields f;
    if (!p) {
        f.key = kNewHeaderFilterKey;
        return f;
    }
    f.key = p->name;
    f.url = p->url;
    f.match = p->match;
    f.replace = p->replace;
    return f;
}

EditorSave WebEditorSave(FilterWorkList& w, EditMode mode, size_t row, const WebEditorFields& f,
                         bool modified) {
    const Pattern* given = row < w.rows.size() ? w.rows[row] : nullptr;
    // The default result is kUnchanged, so an Edit without changes, or of a row that is not there,
    // ends without a message. Past this point an Edit has a non-null given.
    if (mode == EditMode::Edit && (!modified || !given)) return {};
    if (IsEmptyField(f.match))
        return Refuse("There's nothing to match!", "Must include a matching expression", kFieldWebMatch);
    // Text that is no number gives 0 and "12abc" gives 12. The clamps then turn "99999" into 32767
    // and "-5" into 0.
    long limit = std::strtol(f.limit.c_str(), nullptr, 10);
    if (limit > kWebByteLimitMax) limit = kWebByteLimitMax;
    if (limit < 0) limit = 0;
    std::string_view name = TrimLead(f.name);
    if (IsEmptyField(name)) name = kUnnamedWebFilter;
    // New starts without flags, while Edit and Dupe carry over those of the given record. Multi
    // then follows the editor's box, not the record.
    uint32_t flags = mode == EditMode::New || !given ? 0 : given->flags;
    flags = f.multi ? flags | kPatMulti : flags & ~kPatMulti;
    // An Edit of a record built here rebuilds it; the builder leaves it as it was on failure.
    const bool in_place = mode == EditMode::Edit && given->Has(kPatEdited);
    std::unique_ptr<Pattern> fresh;
    // target only borrows: the record belongs to the list or to fresh, which frees it when a
    // refusal returns early.
    Pattern* target = in_place ? w.rows[row] : (fresh.reset(new (std::nothrow) Pattern), fresh.get());
    if (!target) return {};
    // The match and replacement go in as typed, since leading blanks may be part of the text; the
    // other fields lose theirs.
    int built = BuildWebFilter(*target, flags, name, TrimLead(f.url), f.match, TrimLead(f.bounds),
                               static_cast<int>(limit), f.replace);
    // Each failure code of the builder selects the field that gets the focus, so the message
    // points at the faulty expression.
    switch (built) {
    case 1:
        break;
    case -3:
        return Refuse(kSyntaxTitle, "Error in bounds expression\nCheck for mis-matched [] or ()",
                      kFieldWebBounds);
    case -2:
        return Refuse(kSyntaxTitle, "Error in Matching Expression\nCheck for mis-matched [] or ()",
                      kFieldWebMatch);
    case -1:
        return Refuse(kSyntaxTitle, "Error in URL's matching pattern\nCheck for mis-matched [] or ()",
                      kFieldWebUrl);
    default:
        return Refuse(kUnknownTitle, kUnknownText, kFieldWebMatch);
    }
    return Finish(w, mode, row, in_place ? target : nullptr, std::move(fresh));
}

EditorSave HeaderEditorSave(FilterWorkList& w, EditMode mode, size_t row, const HeaderEditorFields& f,
                            bool modified) {
    const Pattern* given = row < w.rows.size() ? w.rows[row] : nullptr;
    if (mode == EditMode::Edit && (!modified || !given)) return {};
    std::string_view key = TrimLead(f.key);
    // Only the header name is required here; unlike in the web editor, an empty match is not
    // refused before the build.
    if (IsEmptyField(key))
        return Refuse("Stop right there!", "Must include a message header", kFieldHeaderKey);
    uint32_t flags = mode == EditMode::New || !given ? 0 : given->flags;
    const bool in_place = mode == EditMode::Edit && given->Has(kPatEdited);
    std::unique_ptr<Pattern> fresh;
    Pattern* target = in_place ? w.rows[row] : (fresh.reset(new (std::nothrow) Pattern), fresh.get());
    if (!target) return {};
    int built =
        BuildHeaderFilter(*target, flags, key, TrimLead(f.url), TrimLead(f.match), TrimLead(f.replace));
    constexpr const char* kPatternError = "Error in matching pattern\nCheck for mis-matched [] or ()";
    // This builder's codes differ from the web one's: -1 is the match and -2 the URL, so the two
    // mappings can't be shared.
    if (built == -1) return Refuse(kSyntaxTitle, kPatternError, kFieldHeaderMatch);
    if (built == -2) return Refuse(kSyntaxTitle, kPatternError, kFieldHeaderUrl);
    if (built != 1) return Refuse(kUnknownTitle, kUnknownText, kFieldHeaderKey);
    return Finish(w, mode, row, in_place ? target : nullptr, std::move(fresh));
}

} // namespace sievo
