// FreezeGIF over a hand-built two-frame GIF, input in pieces of every size, cut anywhere,
// and bodies that are no GIF at all.

#include "filters/freeze_gif.h"
#include "support/script_conn.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::ScriptConn;

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s.push_back(static_cast<char>(c));
    return s;
}

const std::string kHeader = "GIF89a" + Bytes({2, 0, 2, 0, 0x80, 0, 0}) + Bytes({0, 0, 0, 255, 255, 255});
const std::string kLoop = Bytes({0x21, 0xFF, 11}) + "NETSCAPE2.0" + Bytes({3, 1, 0, 0, 0});
const std::string kComment = Bytes({0x21, 0xFE, 5}) + "hello" + Bytes({3}) + "abc" + Bytes({0});
std::string Control(int packed) {
    return Bytes({0x21, 0xF9, 4, packed, 10, 0, 1, 0});
}
const std::string kImage1 = Bytes({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0}) + Bytes({2, 2, 0x4C, 0x01, 1, 0x44, 0});
const std::string kImage2 =
    Bytes({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x80}) + Bytes({9, 9, 9, 8, 8, 8}) + Bytes({2, 2, 0x4C, 0x02, 0});
const std::string kAnimated =
    kHeader + kLoop + Control(0x09) + kComment + kImage1 + Control(0x08) + kImage2 + Bytes({0x3B});
// The first image with its control block (disposal 1, transparency kept), then the trailer.
const std::string kFrozen = kHeader + Control(0x05) + kImage1 + Bytes({0x3B});

struct Frozen {
    ScriptConn remote, browser;
    int result = -1;
    Frozen(const std::string& body, size_t piece) {
        remote.Feed(body, piece);
        result = FreezeGIF(remote, browser);
        (void)ChainFlush(browser); // checked
    }
};

TEST(FreezeGif, KeepsTheFirstImageWhateverThePieces) {
    for (size_t piece : {1, 2, 3, 5, 13, 64, 4096}) {
        Frozen r(kAnimated, piece);
        EXPECT_EQ(r.result, 1) << piece;
        EXPECT_EQ(r.browser.written, kFrozen) << piece;
        EXPECT_TRUE(piece > 1 || !r.remote.Unread().empty()); // the other frames are never read
    }
    // A local colour table goes with its image.
    Frozen local(kHeader + kImage2 + kImage1 + Bytes({0x3B}), 7);
    EXPECT_EQ(local.browser.written, kHeader + kImage2 + Bytes({0x3B}));
}

TEST(FreezeGif, PassesOtherBodiesOnUnchanged) {
    for (const std::string& body :
         {std::string("\x89PNG\r\n\x1a\n") + std::string(5000, 'p'), std::string("GIF"), std::string("")}) {
        Frozen r(body, 100);
        EXPECT_EQ(r.browser.written, body);
        EXPECT_EQ(r.result, 0);
    }
}

TEST(FreezeGif, CutsBrokenFilesAfterWhatWasRead) {
    // Cut anywhere, the output is the start of the frozen file, at most with the trailer.
    for (size_t cut = 13; cut < kAnimated.size(); ++cut) {
        Frozen r(kAnimated.substr(0, cut), 3);
        std::string out = r.browser.written;
        if (r.result == 1) {
            ASSERT_EQ(out.back(), '\x3B') << cut;
            out.pop_back();
        }
        EXPECT_EQ(kFrozen.compare(0, out.size(), out), 0) << cut;
        EXPECT_LE(out.size(), kFrozen.size() - 1) << cut;
    }
    // A block that is neither an image nor an extension ends it after the header.
    Frozen odd(kHeader + Bytes({0x99, 1, 2, 3}) + kImage1, 50);
    EXPECT_EQ(odd.result, 0);
    EXPECT_EQ(odd.browser.written, kHeader);
}

} // namespace
} // namespace sievo
