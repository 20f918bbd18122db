// The two hash indexes: which entries they take, the key-length rule, and that a lookup
// through them answers exactly as running every entry would.

#include "filters/blocklist_fixture.h"
#include "support/script_conn.h"

#include <random>
#include <set>

namespace sievo::test {
namespace {

using BlockListHash = BlockListTest;

// n distinct lower-case words of exactly len letters.
std::vector<std::string> Words(int n, int len, uint32_t seed) {
    // A fixed seed makes the generator give the same words on every run, so a failing case can be
    // repeated.
    std::mt19937 rng(seed);
    std::set<std::string> seen;
    std::vector<std::string> out;
    // The loop ends only if n distinct words of this length exist. With len 1 there are 26 at
    // most, and the key-length cases ask for 2.
    while (static_cast<int>(out.size()) < n) {
        std::string w;
        for (int i = 0; i < len; ++i)
            w += static_cast<char>('a' + rng() % 26);
        // A word drawn twice is dropped and drawn again. The set only finds duplicates; out keeps
        // the order of drawing.
        if (seen.insert(w).second) out.push_back(w);
    }
    return out;
}

// The expected numbers are lengths of literal text. "*.example.com/" gives 12 for ".example.com":
// the dot counts, the closing slash does not. In "Tracker&*.example.com/" the literal stops before
// the "&", which leaves 7. A row has at most one nonzero length, since an entry goes to one index
// at most.
TEST_F(BlockListHash, LiteralsChooseTheIndex) {
    struct Case {
        const char* entry;
        int prefix, host;
    } cases[] = {
        {"www.example.com/ads/", 20, 0},
        {"[^/:]++ads.example.com/", 0, 15},
        {"*.example.com/", 0, 12},
        {"\\w.example.com:8080/", 0, 12},
        {"(www.|ads.|)example.com/", 0, 11},
        {"(www.|ads.)example.com/", 0, 0},  // no empty alternative
        {"[^/:]+{2,5}example.net/", 0, 11}, // bounds are stepped over
        {"*.abc/", 0, 0},                   // host literal below 5
        {"*.example.com", 0, 0},            // no "/" or ":" after the host
        {"ad*.example.com/", 2, 0},
        {"Tracker&*.example.com/", 7, 0},
        {"^ads", 0, 0},
    };
    // A list of one entry is too small for an index, so the item stays at the head of the unhashed
    // chain, where its two lengths can be read.
    for (const Case& c : cases) {
        // c has to be a reference into the array, because its distance from cases is the row
        // number that names the file: one0.txt, one1.txt and so on.
        int l = Load("one", std::string(c.entry) + "\n", "one" + std::to_string(&c - cases) + ".txt");
        ASSERT_GE(l, 0);
        BlockItem* it = List(l).unhashed.first.load();
        ASSERT_NE(it, nullptr) << c.entry;
        EXPECT_EQ(it->prefix_len, c.prefix) << c.entry;
        EXPECT_EQ(it->host_len, c.host) << c.entry;
    }
}

// The key length is a trade: an entry whose literal is shorter than the key cannot be hashed and
// has to be run on each lookup. With 40 entries of length 7 and 560 of length 9 the key is 9 and
// 40 stay unhashed, while 10 of length 6 among 100 pull the key down to 6 and all are hashed.
TEST_F(BlockListHash, KeyLengthFollowsTheListsShortEntries) {
    struct Group {
        int count, len;
    };
    struct Case {
        int kind;
        std::vector<Group> groups;
        int key; // 0: no index
        int hashed;
    } cases[] = {
        {kHashUrl, {{100, 20}}, 20, 100},
        {kHashUrl, {{10, 6}, {90, 20}}, 6, 100},
        {kHashUrl, {{3, 8}, {97, 30}}, 21, 97},  // from base + 9 on: the first populated length
        {kHashUrl, {{40, 7}, {560, 9}}, 9, 560}, // at most 50 stay unhashed
        {kHashUrl, {{600, 10}, {400, 12}}, 10, 1000},
        {kHashUrl, {{5, 20}}, 0, 0}, // five candidates build nothing
        {kHashUrl, {{6, 20}}, 20, 6},
        {kHashPrefix, {{100, 4}}, 4, 100},
        {kHashPrefix, {{2, 1}, {30, 12}}, 12, 30},
        {kHashPrefix, {{4, 9}, {1, 3}}, 0, 0},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        std::string text;
        int total = 0;
        for (const Group& g : c.groups) {
            // The wrapping decides the index: "[^/:]++" before and "/" after the word make it a
            // host literal, while the bare word is a prefix literal. Either way the literal is
            // exactly g.len long.
            for (const std::string& w : Words(g.count, g.len, seed++))
                text += (c.kind == kHashUrl ? "[^/:]++" + w + "/" : w) + "\n";
            total += g.count;
        }
        // The seed has moved on by one for each group, so it also gives each case a file name of
        // its own: k2.txt after the first case, k4.txt after the second with its two groups.
        int l = Load("k", text, "k" + std::to_string(seed) + ".txt");
        ASSERT_GE(l, 0);
        BlockList& list = List(l);
        const BlockHash* h = c.kind == kHashUrl ? list.url_hash.get() : list.prefix_hash.get();
        const BlockHash* other = c.kind == kHashUrl ? list.prefix_hash.get() : list.url_hash.get();
        // The entries of a case are all of one kind, so the other index has no candidates and must
        // not exist.
        EXPECT_EQ(other, nullptr);
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        if (!c.key) {
            EXPECT_EQ(h, nullptr);
            // Without an index, each entry has to be in the chain that is run in full, or lookups
            // would miss it.
            EXPECT_EQ(ChainLength(list.unhashed), total);
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->shortest, c.key);
        EXPECT_EQ(h->count, c.hashed);
        EXPECT_EQ(ChainLength(list.hashed), c.hashed);
        // The two chains together must hold each entry once. For the third case that is 97 hashed
        // and 3 unhashed out of 100.
        EXPECT_EQ(ChainLength(list.unhashed), total - c.hashed);
        // Sorted by hash, the closing item zeroed.
        for (int i = 1; i < h->count; ++i)
            EXPECT_LE(h->items[i - 1].hash, h->items[i].hash);
        EXPECT_EQ(h->items[h->count].item, nullptr);
    }
}

TEST_F(BlockListHash, HeaderKeywordsSwitchIndexesOff) {
    std::string body;
    // This gives 20 candidates for each index, well above the five that build nothing, so an index
    // missing below is due to the header alone.
    for (const std::string& w : Words(20, 12, 7))
        body += "[^/:]++" + w + ".com/\n" + w + "/path\n";
    struct Case {
        const char* header;
        bool url, prefix;
    } cases[] = {{"", true, true},
                 {"# nohash\n", false, false},
                 {"# nourlhash\n", false, true},
                 {"# noprehash\n", true, false},
                 {"# logfile\n", false, false}};
    int n = 0;
    for (const Case& c : cases) {
        int l = Load("h", c.header + body, "h" + std::to_string(n++) + ".txt");
        ASSERT_GE(l, 0);
        EXPECT_EQ(List(l).url_hash != nullptr, c.url) << c.header;
        EXPECT_EQ(List(l).prefix_hash != nullptr, c.prefix) << c.header;
    }
}

// A few thousand patterns of the kinds real lists hold, and URLs that hit and miss them.
struct Generated {
    std::string text;
    std::vector<std::string> urls;
};

Generated GenerateList(uint32_t seed, int hosts) {
    std::mt19937 rng(seed);
    auto word = [&](int lo, int hi) {
        // Both bounds are included: word(2, 4) draws from 3 lengths and gives 2, 3 or 4 letters.
        int len = lo + static_cast<int>(rng() % (hi - lo + 1));
        std::string w;
        for (int i = 0; i < len; ++i)
            w += static_cast<char>('a' + rng() % 26);
        return w;
    };
    const char* tlds[] = {"com", "net", "org", "de", "co.uk", "info", "io"};
    Generated g;
    g.text = "# generated list\n# of hosts and paths\n";
    for (int i = 0; i < hosts; ++i) {
        std::string host = word(2, 14) + "." + tlds[rng() % 7];
        if (rng() % 3 == 0) host = word(2, 6) + "." + host;
        std::string path = word(2, 9);
        // The forms are spread over both indexes: cases 3, 4 and 6 open with a literal and suit
        // the prefix index, while the others put a wildcard or a group before the host.
        switch (rng() % 9) {
        case 0:
            g.text += "[^/:]++" + host + "/\n";
            break;
        case 1:
            g.text += "*." + host + "/\n";
            break;
        case 2:
            g.text += "(www.|ads.|)" + host + "/\n";
            break;
        case 3:
            g.text += host + "/" + path + "*\n";
            break;
        case 4:
            g.text += host + ":8080/\n";
            break;
        case 5:
            g.text += "\\w." + host + "/" + path + "/\n";
            break;
        case 6: // now and then a short literal, which stays unhashed
            g.text += rng() % 20 ? host + "/" + path + "/*.gif\n" : word(1, 2) + "*" + path + "\n";
            break;
        case 7:
            // Two entries share one host literal, so a single key leads to both, and the index has
            // to deal with equal hashes.
            g.text += "[^/:]++" + host + "/\n~[^/:]++" + host + "/" + path + "/\n";
            // This probe lies under the path of the second entry. It is added ahead of the
            // sampling below, so these hosts are probed more often than one in twelve.
            if (i % 3 == 0) g.urls.push_back("www." + host + "/" + path + "/page.html");
            break;
        case 8:
            g.text += "*" + host + "/" + path + "\n\t/more\n";
            break;
        }
        // Probes for a sample of the hosts keep the plain list's full scans affordable.
        if (i % 12) continue;
        g.urls.push_back(host + "/" + path + "/x.gif");
        g.urls.push_back("www." + host + "/" + path + "/");
        g.urls.push_back("ads." + host + ":8080/");
        // An extra letter in front of the host separates entries that must start with it from
        // those that let other characters come first.
        g.urls.push_back("x" + host + "/" + path + "/more");
        // Dropping the first letter makes a near miss. A host has at least 5 characters, such as
        // "ab.de", so substr is always in range.
        g.urls.push_back(host.substr(1) + "/" + path);
        g.urls.push_back(word(1, 3) + "/" + path);
        g.urls.push_back(word(3, 20) + "." + tlds[rng() % 7] + "/" + path + "/");
    }
    // These texts end before a key's worth of characters, so the lookup has to cope with input
    // that is too short to hash.
    g.urls.push_back("");
    g.urls.push_back("a");
    g.urls.push_back("ab/");
    return g;
}

TEST_F(BlockListHash, HashedLookupsAnswerAsRunningEveryEntry) {
    Generated g = GenerateList(42, 3000);
    int hashed = Load("big", g.text);
    // The same entries without indexes serve as the reference: this list runs its entries one by
    // one, so a difference can only come from the hashing.
    int plain = Load("plain", "# nohash\n" + g.text);
    ASSERT_GE(hashed, 0);
    ASSERT_GE(plain, 0);
    BlockList& h = List(hashed);
    ASSERT_NE(h.url_hash, nullptr);
    ASSERT_NE(h.prefix_hash, nullptr);
    // With 3000 hosts over nine forms, each form gets about 333. The limits lie well below the
    // totals to leave room for literals shorter than the key.
    EXPECT_GT(h.url_hash->count, 1000);
    EXPECT_GT(h.prefix_hash->count, 300);
    EXPECT_LE(ChainLength(h.unhashed), 2 * kMaxUnhashedShare + 400); // short-literal entries
    // Equal counts show that indexing only moves items between chains and neither loses nor
    // doubles one.
    EXPECT_EQ(h.item_count, List(plain).item_count);

    int hits = 0;
    for (const std::string& url : g.urls) {
        // Only hit or miss is compared. Where several entries match the same URL, the end offset
        // can depend on which of them answers.
        bool a = LookupEnd(hashed, url) >= 0;
        bool b = LookupEnd(plain, url) >= 0;
        EXPECT_EQ(a, b) << url;
        hits += a;
    }
    // Both outcomes are well represented.
    int n = static_cast<int>(g.urls.size());
    // If nearly all URLs missed, or nearly all hit, the two lists could agree without the indexes
    // being put to the test.
    EXPECT_GT(hits, n / 10);
    EXPECT_GT(n - hits, n / 10);
}

TEST_F(BlockListHash, JunkbusterListsAnswerAsRunningEveryEntry) {
    std::mt19937 rng(9);
    std::string text = "# junkbuster\n";
    std::vector<std::string> urls;
    int i = 0;
    for (const std::string& w : Words(2000, 9, 3)) {
        switch (rng() % 5) {
        case 0:
            text += w + ".com\n";
            break;
        case 1:
            text += w + ".net/ads/*.gif\n";
            break;
        case 2:
            text += "$" + w + ".org/x\n";
            break;
        case 3:
            text += "/*." + w + ".jpg\n";
            break;
        case 4:
            text += w + "?.de/\n";
            break;
        }
        if (i++ % 10) continue;
        // A sampled word is tried in all eight forms, whichever entry it was given, so most of
        // these URLs miss. That is why the limit at the end is a twentieth and not a tenth: 200
        // words give 1600 URLs, of which more than 80 must hit.
        for (const char* form : {"%s.com/", "www.%s.net/ads/b.gif", "%s.org/x", "h.org/a.%s.jpg", "x.%s.jpg",
                                 "%s1.de/", "%s.de/", "%s.net/ads/b.png"}) {
            char u[128];
            // Each form holds exactly one %s, matching the single argument. The longest result,
            // with a word of 9 letters, has 27 characters and fits easily.
            std::snprintf(u, sizeof u, form, w.c_str());
            urls.push_back(u);
        }
    }
    int hashed = Load("jb", text);
    // The first line of text is cut off and replaced, so that both keywords stand together in the
    // one header line.
    int plain = Load("jbplain", "# junkbuster nohash\n" + text.substr(text.find('\n') + 1));
    ASSERT_GE(hashed, 0);
    ASSERT_NE(List(hashed).url_hash, nullptr);
    int hits = 0;
    for (const std::string& url : urls) {
        bool a = LookupEnd(hashed, url) >= 0;
        EXPECT_EQ(a, LookupEnd(plain, url) >= 0) << url;
        hits += a;
    }
    EXPECT_GT(hits, static_cast<int>(urls.size()) / 20);
}

TEST_F(BlockListHash, HostShorterThanTheKeyIsNoHashHit) {
    std::string text;
    for (const std::string& w : Words(10, 12, 5))
        text += "[^/:]++" + w + ".com/\n";
    int l = Load("short", text);
    // Ten entries are enough for an index, and their host literals have 16 characters, as in
    // twelve letters plus ".com". A host such as "a.b" has only three, so the lookup must not take
    // a full key from it.
    ASSERT_NE(List(l).url_hash, nullptr);
    EXPECT_EQ(LookupEnd(l, "a.b/"), -1);
    EXPECT_EQ(LookupEnd(l, "/"), -1);
    EXPECT_EQ(LookupEnd(l, ""), -1);
}

// The lookup pulls a streamed text in as it needs it, piece by piece.
TEST_F(BlockListHash, LookupFetchesStreamedInput) {
    std::vector<std::string> words = Words(40, 10, 11);
    std::string text;
    for (const std::string& w : words)
        text += "[^/:]++" + w + ".com/\n" + w + ".net/page\n";
    int l = Load("stream", text);
    ASSERT_NE(List(l).url_hash, nullptr);
    ASSERT_NE(List(l).prefix_hash, nullptr);
    // One URL for the host index, one for the prefix index, and one that neither holds.
    for (const std::string& url :
         {"www." + words[7] + ".com/x", words[3] + ".net/page.html", std::string("nothing.com/")}) {
        // Single characters force the most fetches, pieces of 3 split the literals at odd places,
        // and 64 delivers any of these URLs at once.
        for (size_t piece : {1u, 3u, 64u}) {
            ScriptConn in;
            in.Feed(url, piece);
            std::vector<char> buf(4096);
            BufferDesc desc{buf.data(), static_cast<int>(buf.size())};
            MatchState st{};
            st.input = &in;
            st.buffer = &desc;
            // Position, read_pos and available all start at the first byte of the buffer, so the
            // lookup begins with no text and has to fetch even the first character. The state and
            // buffer are new for each piece size, so nothing read earlier can help.
            st.position = buf.data();
            st.read_pos = buf.data();
            st.available = buf.data();
            st.end = buf.data() + buf.size() - 1;
            MatchReset(st);
            const char* r = MatchBlockList(l, st);
            // The same URL held in memory gives the expected offset, so here the exact end must
            // agree and not just the hit.
            long want = LookupEnd(l, url);
            EXPECT_EQ(r ? r - buf.data() : -1, want) << url << " in pieces of " << piece;
        }
    }
}

} // namespace
} // namespace sievo::test
