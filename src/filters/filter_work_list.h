#pragma once
// The private copy of a filter list that a list dialog edits: the working rows, the cut
// buffer and the discard list. The live list changes only at FiltersCommit; the on/off marks
// are the one exception and act on the shown record at once.

#include "filters/pattern.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace sievo {

enum class FilterSet { Web, Header };

inline constexpr const char* kFiltersInUseTitle = "Filters In Use!";
inline constexpr const char* kFiltersInUseText =
    "Filters are currently in use.\n\nFilters can't be updated until all connections using them have "
    "finished. Wait a bit, or press stop on your browser then try again. Use Kill Connections if all "
    "else fails.";
inline constexpr const char* kNoFiltersTitle = "No filters found!";
inline constexpr const char* kNoFiltersText =
    "Sorry, I can't find any filters\nin the clipboard. Make sure any text\nis formatted correctly.";

// Records with kPatEdited belong to the work list (they were built here); the others belong
// to the live list until a commit takes them out of it.
struct FilterWorkList {
    FilterSet set = FilterSet::Web;
    std::vector<Pattern*> rows;    // web: in filter order; header: in any order
    std::vector<Pattern*> cut;     // web: cut filters, can be pasted back
    std::vector<Pattern*> discard; // freed at the next commit
    int total = 0;                 // records the dialog answers for: rows + cut + discard
    bool changed = false;          // the rows differ from the live list

    explicit FilterWorkList(FilterSet s);
    // Closing without a commit frees the records built here; the live list is untouched.
    ~FilterWorkList();
    FilterWorkList(const FilterWorkList&) = delete;
    FilterWorkList& operator=(const FilterWorkList&) = delete;
};

// The live list of the set (WebFilterList or HeaderFilterList).
Pattern*& LiveFilterList(FilterSet s);

// Inserts a record built by an editor (New or Dupe) before row `before` (at the end when past
// it); the work list owns it from here on.
void WorkListInsert(FilterWorkList& w, std::unique_ptr<Pattern> p, size_t before);
// Edit of a record that is not yet the work list's own: p takes its row, the old one waits
// on the discard list.
void WorkListReplace(FilterWorkList& w, size_t row, std::unique_ptr<Pattern> p);
// Web Cut: the old cut buffer goes to the discard list, the given rows become the new one.
void WorkListCut(FilterWorkList& w, std::vector<size_t> rows);
// Web Paste: the cut buffer goes back in, in its order, before row `before`.
void WorkListPaste(FilterWorkList& w, size_t before);
// Header Delete: the given rows go to the discard list.
void WorkListDelete(FilterWorkList& w, std::vector<size_t> rows);

// Web: every given row gets the opposite of the first one's Active. Header: every given row
// gets the first one's In and Out with `bit` (kPatIn or kPatOut) flipped. Marks the
// configuration changed; the dialog's changed mark stays.
void WorkListToggle(FilterWorkList& w, const std::vector<size_t>& rows, uint32_t bit = kPatActive);

// Writes the section header line and the records of the given rows as the configuration
// writer does.
void WriteFilterRecords(std::FILE* stream, const FilterWorkList& w, const std::vector<size_t>& rows);

// Reads filters from a clipboard text: the body of the set's section when the text has one,
// else the whole text as a section body. They come in new and edited, web before row
// `before`, header at the head. Returns how many.
int WorkListPasteText(FilterWorkList& w, std::string_view text, size_t before);

// Replaces the live list by the rows once no filter run is in progress, asking the user
// ("Filters In Use!") while one is; frees the cut and discard records. 1 on success, 0 when
// the user went back (nothing changed).
[[nodiscard]] int FiltersCommit(FilterWorkList& w);

} // namespace sievo
