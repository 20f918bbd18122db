// Growing a list at run time ($ADDLST, $ADDLSTBOX, the add-URL dialog): the line goes to the
// file and to the loaded entries; a log-file list only writes, an in-memory list only keeps.

#include "filters/blocklist.h"
#include "filters/blocklist_abp.h"
#include "filters/blocklist_background.h"

#include "core/app_state.h"
#include "platform/lock_table.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"
#include "text/config_lines.h"
#include "text/string_helpers.h"

namespace sievo {

namespace {

void ShowMessage(const char* text, const char* title) {
    UiAsk(title, text, MsgIcon::Warning, {}, 0);
}

// The text as one file line: line breaks would split it into several entries when the file
// is read again, and leading blanks would join it to the entry before.
std::string OneLine(const char* text) {
    std::string line;
    for (const char* p = text; *p; ++p)
        if (*p != '\r' && *p != '\n') line += *p;
    size_t b = line.find_first_not_of(" \t");
    line.erase(0, b == std::string::npos ? line.size() : b);
    return line;
}

} // namespace

bool AddBlockLine(BlockList& list, const char* text) {
    if (!list.abp) return AddBlockItemTo(list, text) != nullptr;
    LockHold hold(kLockBlockLists);
    if (!AppendAbpLine(*list.abp, text, list.line_count)) return false;
    const AbpCounts& n = list.abp->counts;
    list.item_count = n.network + n.exceptions + n.hiding;
    return true;
}

int AppendBlockList(int index, const char* text, int force) {
    BlockList* list = BlockListAt(index);
    if (!list || !text) return 0;
    const std::string line = OneLine(text);
    text = line.c_str();
    BoxesAfterLocks boxes; // shown once the blocklists are unlocked
    LockHold hold(kLockBlockLists);
    if (list->path.empty()) {
        list->flags |= kBlLoaded | kBlInMemory;
    } else if (!list->Has(kBlNoAppend) || force) {
        std::FILE* f = list->append_file ? list->append_file : std::fopen(list->path.c_str(), "a");
        if (!f) {
            ShowMessage("Error opening block file to append URL", "File Error");
        } else {
            std::fputs(text, f);
            std::fputc('\n', f);
            if (list->Has(kBlLogFile)) {
                std::fflush(f);
                list->append_file = f;
            } else {
                std::fclose(f);
                list->append_file = nullptr;
                // Our own append is no change that calls for a reload.
                int64_t t = 0;
                if (FileModTime(list->path.c_str(), &t) == 1) list->file_time = t;
            }
        }
    }
    if (!list->Has(kBlLogFile) && list->Has(kBlLoaded)) {
        ++list->line_count;
        if (!AddBlockLine(*list, text)) {
            ShowMessage("There was an error in processing\nthe wildcards for this URL.\n", "Syntax Error");
            --list->line_count;
        } else if (list->load) {
            list->load->journal.push_back(line); // the reading running now may not reach it
        }
    }
    return 1;
}

int OpenBlockListFile(int index) {
    BlockList* list = BlockListAt(index);
    if (!list) return 0;
    std::string path;
    {
        LockHold hold(kLockBlockLists);
        if (list->append_file) {
            std::fclose(list->append_file);
            list->append_file = nullptr;
        }
        path = list->path;
    }
    if (path.empty()) return 0;
    ExpandProgramPath(path, ProgramFolder());
    return Ui().OpenDocument(path);
}

} // namespace sievo
