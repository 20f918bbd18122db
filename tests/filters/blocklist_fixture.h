#pragma once
// A fresh blocklist table per test, files in a temporary folder, and lookups over text held
// in memory.

#include "filters/blocklist.h"
#include "match/match_state.h"
#include "match/matcher.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace sievo::test {

// The end offset of the lookup at the start of text, -1 for none.
inline long LookupEnd(int list, const std::string& text) {
    MatchState st{};
    st.tag = kTagText;
    st.position = text.c_str();
    st.end = text.c_str() + text.size();
    st.read_pos = const_cast<char*>(st.end) + 1;
    MatchReset(st);
    const char* r = MatchBlockList(list, st);
    return r ? r - text.c_str() : -1;
}

// Sets a file's last-write time (seconds), so that a test decides whether it "changed".
inline void SetFileTime(const std::string& path, long sec) {
    timespec t[2] = {{sec, 0}, {sec, 0}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

class BlockListTest : public ::testing::Test {
protected:
    void SetUp() override { FreeBlockListTable(); }
    void TearDown() override { FreeBlockListTable(); }

    // Writes the file and loads it under the name; the list's index, -1 when it failed.
    int Load(const std::string& name, const std::string& text, const std::string& file = "") {
        std::string path = dir.Write(file.empty() ? name + ".txt" : file, text);
        if (!LoadBlockList(name.c_str(), path.c_str())) return -1;
        return FindBlockList(name.c_str(), 0);
    }
    std::string PathOf(const std::string& file) const { return dir.slash() + file; }
    BlockList& List(int i) { return *BlockListAt(i); }
    static int ChainLength(const BlockChain& c) {
        int n = 0;
        for (BlockItem* it = c.first.load(); it; it = it->next.load())
            ++n;
        return n;
    }

    TempDir dir;
    RecordingUi ui;
    UiScope scope{&ui};
};

} // namespace sievo::test
