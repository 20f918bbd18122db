/*
 * Plays both the first and the later starts of the program within one process. The first
 * SingleInstanceClaim on a path returns 1 and serves a socket there; later claims return 0, and
 * their arguments arrive at the first one's callback. SingleInstanceRelease removes the socket
 * file and makes the path free to claim, so each test that claims also releases.
 */
#include "startup/single_instance.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace sievo {
namespace {

using test::TempDir;

// Lets the callback run on another thread: it appends under mu and notifies, while the test blocks
// in WaitFor.
struct Received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> texts;

    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lk(mu);
        // The condition is tested before the first wait, so texts that came early count; false
        // means five seconds passed with fewer than n.
        return cv.wait_for(lk, std::chrono::seconds(5), [&] { return texts.size() >= n; });
    }
};

TEST(SingleInstance, SecondClaimHandsItsArgumentToTheFirst) {
    TempDir dir;
    std::string path = InstanceSocketPath(dir.slash(), dir.path());
    Received got;
    ASSERT_EQ(SingleInstanceClaim(path, "",
                                  [&](std::string t) {
                                      std::lock_guard<std::mutex> g(got.mu);
                                      got.texts.push_back(std::move(t));
                                      got.cv.notify_all();
                                  }),
              1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read or write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Long enough that the transfer may come in several pieces, which must be joined into one
    // text.
    const std::string long_arg(20000, 'x');
    // The empty argument must arrive as an entry too, or the wait for three would time out.
    for (const std::string& arg : {std::string("\"C:\\My Pages\\a&b.htm\""), std::string(), long_arg})
        EXPECT_EQ(SingleInstanceClaim(path, arg, [](std::string) { ADD_FAILURE() << "second server"; }), 0);
    ASSERT_TRUE(got.WaitFor(3));
    EXPECT_EQ(got.texts[0], "\"C:\\My Pages\\a&b.htm\"");
    EXPECT_EQ(got.texts[1], "");
    EXPECT_EQ(got.texts[2], long_arg);

    SingleInstanceRelease();
    EXPECT_NE(stat(path.c_str(), &st), 0);
    // Released: the next start is the first again.
    ASSERT_EQ(SingleInstanceClaim(path, "", [](std::string) {}), 1);
    SingleInstanceRelease();
}

TEST(SingleInstance, StaleSocketFileIsReplaced) {
    TempDir dir;
    std::string path = InstanceSocketPath(dir.slash(), dir.path());
    // An ordinary file at the socket's path has nobody answering behind it, so the claim must take
    // the path over and return 1. Write takes a name relative to the folder, hence the substr.
    dir.Write(path.substr(dir.slash().size()), "left over by a crash");
    ASSERT_EQ(SingleInstanceClaim(path, "", [](std::string) {}), 1);
    SingleInstanceRelease();
}

TEST(SingleInstance, SocketPathDependsOnTheProgramFolder) {
    TempDir run;
    EXPECT_NE(InstanceSocketPath("/a/", run.path()), InstanceSocketPath("/b/", run.path()));
    // rfind from position 0 can match only at the start, so this checks that the path begins with
    // the runtime folder.
    EXPECT_EQ(InstanceSocketPath("/a/", run.path()).rfind(run.slash(), 0), 0u);
    // Without a runtime folder the socket lives in the program folder.
    EXPECT_EQ(InstanceSocketPath("/a/", ""), "/a/.instance.sock");
    // A runtime folder that does not exist counts as none.
    EXPECT_EQ(InstanceSocketPath("/a/", "/no/such/dir"), "/a/.instance.sock");
}

} // namespace
} // namespace sievo
