// Prompts, the log, programs, keys and the prompt lock: $ALERT, $CONFIRM, $LOG, $EXEC,
// $KEYCHK, $LOCK and $UNLOCK.

#include "core/app_state.h"
#include "log/log.h"
#include "match/command_support.h"
#include "match/commands.h"
#include "platform/lock_table.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"

#include <unistd.h>

#include <cstring>
#include <span>

namespace sievo {

int CmdLock(MatchState& st, const uint8_t* ops) {
    if (ops[0] == 'L') {
        // The flag records that this state holds the lock, so a second $LOCK does not enter again
        // and an $UNLOCK without a $LOCK leaves nothing. Both forms succeed either way.
        if (!(st.flags & kMatchLocked)) {
            LockEnter(kLockPrompt);
            st.flags |= kMatchLocked;
        }
        st.flags |= kMatchCaptured;
    } else if (st.flags & kMatchLocked) {
        LockLeave(kLockPrompt);
        st.flags &= static_cast<uint16_t>(~kMatchLocked);
        st.flags |= kMatchCaptured;
    }
    return 1;
}

int CmdAlert(MatchState& st, const uint8_t* ops) {
    LocalScratch<kCommandTextArea> text;
    // An empty text shows no box and makes the command fail.
    if (ExpandToScratch(st, ReplaceAt(ops), text.area) <= 0) return 0;
    st.flags |= kMatchEffect;
    LockHold prompt(kLockPrompt);
    UiAsk(kAlertTitle, text.area.view(), MsgIcon::Info, {}, 0);
    return 1;
}

int CmdConfirm(MatchState& st, const uint8_t* ops) {
    LocalScratch<kCommandTextArea> text;
    if (ExpandToScratch(st, ReplaceAt(ops), text.area) <= 0) return 0;
    st.flags |= kMatchEffect;
    LockHold prompt(kLockPrompt);
    // Button 0 is Yes; any other answer makes the command fail.
    return UiAsk(kAskTitle, text.area.view(), MsgIcon::Question, {"Yes", "No"}, 1) == 0;
}

int CmdLog(MatchState& st, const uint8_t* ops) {
    LocalScratch<kCommandTextArea> text;
    if (ExpandToScratch(st, ReplaceAt(ops), text.area) <= 0) return 0;
    st.flags |= kMatchEffect;
    const char* line = text.area.data();
    // A leading '!' asks for the log to be opened when nothing is listening, and is not logged
    // itself: "!abc" posts "abc", and "!" alone posts nothing.
    if (*line == '!') {
        ++line;
        if (!LogWants(kLogAny)) LogOpenWait();
    }
    if (*line) LogPost(line);
    return 1;
}

int CmdExec(MatchState& st, const uint8_t* ops) {
    LocalScratch<kExecTextArea> text;
    // Returns 1 even when there is nothing to run, so $EXEC never makes a match fail.
    if (ExpandToScratch(st, ReplaceAt(ops), text.area) <= 0) return 1;
    st.flags |= kMatchEffect;
    // Relative names are the program folder's, as for every file the program opens.
    if (chdir(ProgramFolder().c_str()) != 0) {
    }
    (void)ShellOpen(text.area.view()); // optional
    return 1;
}

int CmdKeyChk(MatchState& st, const uint8_t* ops) {
    (void)st;
    // The operands are key codes ended by a zero byte, so their count is a string length; an empty
    // set fails rather than counting as held.
    size_t n = std::strlen(reinterpret_cast<const char*>(ops));
    if (!n) return 0;
    return Ui().KeysHeld(std::span<const uint8_t>(ops, n)) ? 1 : 0;
}

} // namespace sievo
