/*
 * Exercises a doubly linked list of headers and the code that writes it out as text. Nodes are
 * appended, then looked up, changed, removed or moved, and the resulting order is read back as one
 * comma-joined string. The last two tests write to a scripted connection, which records the bytes
 * sent or is told to fail.
 */
#include "core/header_list.h"
#include "core/header_node.h"
#include "support/script_conn.h"
#include "transport/header_write.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::ScriptConn;

// Walks forward from the first node and checks each back link on the way, so a comparison of names
// also tests the linking. An empty list gives "".
std::string Names(const HeaderList& list) {
    std::string s;
    for (HeaderNode* n = list.first; n; n = n->next) {
        s += n->name;
        if (n->next) {
            s += ",";
            EXPECT_EQ(n->next->prev, n);
        }
    }
    return s;
}

TEST(HeaderList, FindIgnoresCaseAndTakesTheFirst) {
    HeaderList l;
    EXPECT_TRUE(HeaderAppend(l, "Content-Length", "12"));
    EXPECT_TRUE(HeaderAppend(l, "Set-Cookie", "a=1"));
    EXPECT_TRUE(HeaderAppend(l, "set-cookie", "b=2"));
    HeaderNode* n = HeaderFind(l, "content-length");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value.view(), "12");
    EXPECT_EQ(HeaderFind(l, "SET-COOKIE")->value.view(), "a=1");
    // One character short and one too long: a shared prefix is no match.
    EXPECT_EQ(HeaderFind(l, "Content-Lengt"), nullptr);
    EXPECT_EQ(HeaderFind(l, "Content-Length2"), nullptr);
    // "[" and "{" differ by 0x20, just as "A" and "a" do, so folding by that bit alone would make
    // these equal.
    EXPECT_FALSE(HeaderNameEq("a[", "A{")); // only A-Z fold
}

TEST(HeaderList, SetValue) {
    HeaderList l;
    EXPECT_EQ(HeaderSetValue(l, "Host", "x"), 0);
    EXPECT_TRUE(HeaderAppend(l, "Host", "old"));
    EXPECT_TRUE(HeaderAppend(l, "Accept", "*/*"));
    EXPECT_EQ(HeaderSetValue(l, "ACCEPT", "text/html"), 1);
    EXPECT_EQ(HeaderFind(l, "accept")->value.view(), "text/html");
    // A null name picks the first node, here Host.
    EXPECT_EQ(HeaderSetValue(l, nullptr, "first"), 1);
    EXPECT_EQ(l.first->value.view(), "first");
    EXPECT_EQ(HeaderSetValue(l, "Missing", "x"), 0);
}

TEST(HeaderList, RemoveByNodeAndByName) {
    HeaderList l;
    EXPECT_TRUE(HeaderAppend(l, "A", "1"));
    HeaderNode* b = HeaderAppend(l, "B", "2");
    EXPECT_TRUE(HeaderAppend(l, "C", "3"));
    EXPECT_TRUE(HeaderAppend(l, "b", "4"));
    EXPECT_EQ(Names(l), "A,B,C,b");
    EXPECT_EQ(HeaderRemove(l, b, nullptr), 1);
    EXPECT_EQ(Names(l), "A,C,b");
    // The node named "B" is already gone, so this takes the later "b".
    EXPECT_EQ(HeaderRemove(l, nullptr, "B"), 1);
    EXPECT_EQ(Names(l), "A,C");
    EXPECT_EQ(HeaderRemove(l, nullptr, "a"), 1);
    EXPECT_EQ(Names(l), "C");
    EXPECT_EQ(l.first->prev, nullptr);
    EXPECT_EQ(HeaderRemove(l, nullptr, "Z"), 0);
    EXPECT_EQ(HeaderRemove(l, nullptr, nullptr), 0);
    HeaderFreeAll(l);
    EXPECT_TRUE(l.Empty());
}

// A node is removed through its own list; with any other list the call returns 0 and both stay
// whole.
TEST(HeaderList, NodeFromAnotherListIsNotRemoved) {
    HeaderList a, b;
    HeaderNode* n = HeaderAppend(b, "X", "1");
    EXPECT_TRUE(HeaderAppend(a, "Y", "2"));
    EXPECT_EQ(HeaderRemove(a, n, nullptr), 0);
    EXPECT_EQ(Names(a), "Y");
    EXPECT_EQ(Names(b), "X");
}

TEST(HeaderList, MoveHandsTheNodesOver) {
    HeaderList a;
    EXPECT_TRUE(HeaderAppend(a, "X", "1"));
    HeaderList b = std::move(a);
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(Names(b), "X");
    HeaderList c;
    // The target already holds a node, which the move assignment must replace rather than keep
    // beside "X".
    EXPECT_TRUE(HeaderAppend(c, "Old", ""));
    c = std::move(b);
    EXPECT_EQ(Names(c), "X");
}

TEST(HeaderList, ValuesAlwaysHaveText) {
    HeaderList l;
    HeaderNode* n = HeaderAppend(l, "", "");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->value.text, nullptr);
    EXPECT_STREQ(n->value.text, "");
}

TEST(HeaderWrite, BlockIsNameColonValueLines) {
    ScriptConn c;
    HeaderList l;
    EXPECT_TRUE(HeaderAppend(l, "Host", "example.org"));
    EXPECT_TRUE(HeaderAppend(l, "X-Empty", ""));
    // The text is complete in c.written after the flush below. An empty value still gets its colon
    // and blank, and an empty line ends the block.
    EXPECT_EQ(WriteHeaderBlock(c, l), 1);
    (void)ChainFlush(c); // checked
    EXPECT_EQ(c.written, "Host: example.org\r\nX-Empty: \r\n\r\n");
}

TEST(HeaderWrite, ShortWriteFails) {
    ScriptConn c;
    c.write_fails = true;
    HeaderList l;
    EXPECT_TRUE(HeaderAppend(l, "V", std::string(3000, 'v')));
    EXPECT_EQ(WriteHeaderBlock(c, l), 0);
    // On a failing connection even a text of no bytes reports 0.
    EXPECT_EQ(WriteText(c, ""), 0);
}

} // namespace
} // namespace sievo
