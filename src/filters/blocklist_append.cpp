// Growing a list at run time ($ADDLST, $ADDLSTBOX, the add-URL dialog): the line goes to the
// file and to the loaded entries; a log-file list only writes, an in-memory list only keeps.

#include "filters/blocklist.h"

#include "config/config_lines.h"
#include "match/string_helpers.h"
#include "platform/ui_seam.h"
#include "startup/lock_table.h"
#include "startup/app_state.h"

namespace sievo {

namespace {

void ShowMessage(const char* text, const char* title) { UiAsk(title, text, MsgIcon::Warning, {}, 0); }

}  // namespace

int AppendBlockList(int index, const char* text, int force) {
    BlockList* list = BlockListAt(index);
    if (!list || !text) return 0;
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
        if (!AddBlockItem(index, text)) {
            ShowMessage("There was an error in processing\nthe wildcards for this URL.\n", "Syntax Error");
            --list->line_count;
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

}  // namespace sievo
