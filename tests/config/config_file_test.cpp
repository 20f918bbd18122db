// Reading and writing whole configuration files: refusals, the gate, safe writes, merges from
// the clipboard and the round trip of every section.

#include "config_fixture.h"

#include "config/config_gate.h"
#include "core/proxy_entry.h"
#include "filters/web_filters.h"
#include "platform/lock_table.h"
#include "proxy/con_count.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace sievo {
namespace {

using ConfigFile = ConfigTest;

// Every key of every section this build reads, in the form the writer gives it back.
const char kEverything[] =
    "##\n## Sievomat Config File\n##\n\n"
    "[Global]\n"
    "Enable = TRUE\nFreezeGIF = TRUE\nFilterHTML = TRUE\nFilterHeadersOut = TRUE\nFilterHeadersIn = TRUE\n"
    "EnableProxy = TRUE\nEnableAutoRun = FALSE\nForceTextures = TRUE\nNoTextures = FALSE\nSysTray = TRUE\n"
    "Promiscuous = TRUE\nUseSSLeay = TRUE\nLowHTTP = TRUE\nNoCmdURL = TRUE\nCloseLocal = TRUE\n"
    "PriorityBoost = FALSE\n"
    "ClientTimeout = 45\n"
    "ServerTimeout = 300\n"
    "MaxClients = 64\n"
    "AutoRun = \"\"/usr/bin/prog\" --flag\"\n"
    "BypassURL = \"(*.)+trusted.example/\"\n"
    "UCPrefix = \"sv.\"\n"
    "Back.BMP = \"..\\tex/back.bmp\"\nInset.BMP = \"/t/inset.bmp\"\nFace1.BMP = \"/t/f1.bmp\"\n"
    "Face2.BMP = \"/t/f2.bmp\"\nButton.BMP = \"..\\b.bmp\"\n"
    "AccessRange = 192.168.0.1-192.168.0.254\n"
    "ListenAddress = ::1\n"
    "Port = 8181\n"
    "MaxCapURL = 250\n\n"
    "[WinSizes]\n"
    "Win.00 = 10:20:630:470\nWin.05 = -900:-20:-10:700\nWin.08 = 0:0:1:1\n\n"
    "[Blocklists]\n"
    "List.ads = \"..\\lists/ads.txt\"\n"
    "List.Trackers = \"..\\trackers.txt\"\n\n"
    "[HTTP headers]\n"
    "In = FALSE\nOut = TRUE\nKey = \"URL: Mark listed hosts\"\nURL = \"$LST(ads)\"\nReplace = "
    "\"$SET(ad=1)\"\n\n"
    "In = FALSE\nOut = TRUE\nKey = \"URL: Another, acting second\"\nReplace = \"$SET(two=1)\"\n\n"
    "In = FALSE\nOut = TRUE\nKey = \"Cookie: Same key\"\nMatch = \"first*\"\nReplace = \"\\0\"\n\n"
    "In = FALSE\nOut = TRUE\nKey = \"Cookie: Same key\"\nMatch = \"second*\"\n\n"
    "In = FALSE\nOut = TRUE\nKey = \"DNT: Ask not to be tracked\"\nReplace = \"1\"\n\n"
    "In = TRUE\nOut = FALSE\nKey = \"Set-Cookie: Refuse tracker cookies\"\nURL = \"$LST(Trackers)\"\n\n"
    "In = TRUE\nOut = TRUE\nKey = \"Via: Say nothing\"\nMatch = \"*\"\n\n\n"
    "[Patterns]\n"
    "Name = \"Page header\"\nActive = FALSE\nLimit = 4096\nMatch = \"<start>\"\n"
    "Replace = \"<div>\"\n          \"switched on</div>\"\n\n"
    "Name = \"Tame openers\"\nActive = TRUE\nMulti = TRUE\nURL = \"(^$LST(ads))\"\nBounds = "
    "\"<script*</script>\"\n"
    "Limit = 2000\nMatch = \"*window.open(\"\n        \"*)\"\nReplace = \"void(0)\"\n\n"
    "Name = \"[Unnamed Pattern]\"\nActive = TRUE\nLimit = 0\nMatch = \"<blink>\"\n\n"
    "Name = \"\"\nActive = FALSE\nLimit = 4096\nMatch = \"<marquee\"\n\n\n"
    "[Proxies]\n"
    " Rotate = TRUE\n Random = TRUE\n OpenLog = TRUE\n Count = 9\n\n"
    " first.example:3128\n"
    ">second.example:8000\n\n";

TEST_F(ConfigFile, EverySectionAndKeyRoundTripsByteForByte) {
    // The list files have to exist before the load, since kEverything names them under
    // [Blocklists] and its filters use them through $LST.
    Write("lists/ads.txt", "ads.example/\n*.adserver.example/\n");
    Write("trackers.txt", "#nohash\ntracker.example/\n");
    ASSERT_EQ(Load(kEverything), 1);
    // The first save is compared with the text loaded and the second with the first, so a value
    // that changes on each pass shows up as well as one that is lost.
    const std::string once = Save("once.cfg");
    ASSERT_EQ(ReadConfig(home_.slash() + "once.cfg", kFullLoad), 1);
    const std::string twice = Save("twice.cfg");
    EXPECT_EQ(once, twice);
    // The slot with a negative right edge is not kept; everything else comes back as written.
    std::string expected = kEverything;
    // 26 is the length of the Win.05 line with its line end, so no empty line stays behind in the
    // expected text.
    expected.replace(expected.find("Win.05 = -900:-20:-10:700\n"), 26, "");
    EXPECT_EQ(once, expected);
}

// Written by hand: unquoted values, blanks, CR LF, a record without name or Limit, a
// continuation line. The first save puts it in the program's form; from then on it is stable.
TEST_F(ConfigFile, AHandWrittenFileSettlesAfterOneSave) {
    Write("l.txt", "x.example/\r\n");
    ASSERT_EQ(Load("; my settings\r\n[global]\r\n  enable=yes\r\n port = 8123 \r\nucprefix = \"a b \"\r\n"
                   "[blocklists]\r\nList.l = ..\\l.txt\r\n"
                   "[http headers]\r\nKey = DNT:\r\nOut = yes\r\nReplace = 1\r\n\r\n"
                   "[patterns]\r\nMatch = <marquee\r\n  \"*>\"\r\nActive=1\r\n"),
              1);
    const std::string once = Save("once.cfg");
    ASSERT_EQ(ReadConfig(home_.slash() + "once.cfg", kFullLoad), 1);
    EXPECT_EQ(Save("twice.cfg"), once);
    // The blank before the closing quote is part of the value and must survive, and the lower-case
    // key comes back in the writer's own spelling. The path of List.l was given without quotes and
    // gets them.
    EXPECT_NE(once.find("UCPrefix = \"a b \"\n"), std::string::npos) << once;
    EXPECT_NE(once.find("List.l = \"..\\l.txt\"\n"), std::string::npos) << once;
}

TEST_F(ConfigFile, ASaveClearsTheChangedMarks) {
    SettingsFlags |= kSfConfigChanged;
    gApp.WinFlags |= kWinSwitchesChanged | kWinArgPending;
    Save();
    EXPECT_FALSE(SettingsFlags & kSfConfigChanged);
    EXPECT_EQ(gApp.WinFlags, kWinArgPending);
}

TEST_F(ConfigFile, DeviceNamesAndSpecialFilesAreRefusedWithoutTouchingThem) {
    ASSERT_EQ(Load("[Global]\nPort = 9300\n"), 1);
    // The match ignores case, looks past the folder in x/nul and also takes names that merely end
    // in a device name, as FALCON does with CON.
    for (const char* name : {"CON", "x/nul", "Clock$", "myconfig$", "FALCON"}) {
        std::string path = home_.slash() + name;
        EXPECT_EQ(WriteConfig(path), 0) << name;
        EXPECT_FALSE(std::filesystem::exists(path)) << name;
        EXPECT_EQ(ReadConfig(path, kFullLoad), 0) << name;
    }
    EXPECT_EQ(WriteConfig("/dev/null"), 0);
    // /dev/zero has no end, so a reader that took it for a file would not come back. A folder is
    // refused as well.
    EXPECT_EQ(ReadConfig("/dev/zero", kFullLoad), 0);
    EXPECT_EQ(ReadConfig(home_.path(), kFullLoad), 0);
    const std::string fifo = home_.slash() + "pipe.cfg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadConfig(fifo, kFullLoad), 0); // would block if it were opened
    EXPECT_EQ(WriteConfig(fifo), 0);
    // Nothing was loaded in between.
    EXPECT_EQ(Port.load(), 9300);
}

TEST_F(ConfigFile, AFileThatCannotBeOpenedChangesNothing) {
    ASSERT_EQ(Load("[Global]\nPort = 9400\nEnable = TRUE\n[Proxies]\n a.example:1\n"), 1);
    // A missing file has to be noticed before anything is reset: the port, the switch and the
    // single proxy all stay as the first load left them.
    EXPECT_EQ(ReadConfig(home_.slash() + "missing.cfg", kFullLoad), 0);
    EXPECT_EQ(Port.load(), 9400);
    EXPECT_TRUE(SettingsFlags & kSfEnable);
    EXPECT_EQ(ProxyListSnapshot()->entries.size(), 1u);
}

TEST_F(ConfigFile, AFileCutOffInsideAQuotedValueIsReportedAndChangesNothing) {
    ListenForDrops();
    const std::string whole = "[Global]\nPort = 9450\n[Patterns]\nName = \"Kept\"\nMatch = \"<blink>\"\n"
                              "Replace = \"<b>gone</b>\"\n";
    ASSERT_EQ(Load(whole), 1);
    const std::string cut = Write("cut.cfg", "[Global]\nPort = 9451\n[Patterns]\nName = \"Kept\"\n"
                                             "Match = \"<blink>\"\nReplace = \"<b>go");
    // The port line stands before the cut and is well formed, yet 9451 must not show up: an
    // unfinished quoted value spoils the load as a whole, not just its own record.
    EXPECT_EQ(ReadConfig(cut, kFullLoad), 0);
    EXPECT_EQ(drops_, std::vector<std::string>{"Patterns|Replace|the file ends inside this quoted value (cut "
                                               "off?): nothing was loaded"});
    EXPECT_EQ(Port.load(), 9450);
    ASSERT_NE(WebFilterList, nullptr);
    EXPECT_EQ(WebFilterList->replace, "<b>gone</b>");
}

TEST_F(ConfigFile, AWriteThatFailsKeepsThePreviousFile) {
    const std::string path = Write("keep.cfg", "[Global]\nPort = 9500\n");
    ASSERT_EQ(ReadConfig(path, kFullLoad), 1);
    gApp.AutoRun = std::string(5000, 'x');
    SettingsFlags |= kSfConfigChanged;
    // A file size limit stands in for a full disk: writes past it fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 1024;
    // With SIGXFSZ ignored, a write past 1024 bytes fails with an error instead of ending the
    // process, and the long AutoRun value makes sure that the limit is reached. Only the soft
    // limit is lowered, so it can be raised again.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int written = WriteConfig(path);
    // Put back before the checks, because the limit holds for the whole process and would hit its
    // other files too.
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Read(path), "[Global]\nPort = 9500\n");
    // The mark has to stay, or the unsaved change would pass as saved.
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
    // No temporary file is left behind.
    int files = 0;
    // Counts the names that begin with keep.cfg, so a leftover with something added to that name
    // would make it 2.
    for (const auto& e : std::filesystem::directory_iterator(home_.path()))
        files += e.path().filename().string().rfind("keep.cfg", 0) == 0;
    EXPECT_EQ(files, 1);
}

TEST_F(ConfigFile, AWriteThroughASymbolicLinkReplacesTheFileAndKeepsLinkAndMode) {
    const std::string real = Write("real.cfg", "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    const std::string link = home_.slash() + "link.cfg";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    // The link has to be followed to its target: a new file renamed over the link itself would
    // take its place and leave real.cfg with the old text.
    ASSERT_EQ(WriteConfig(link), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Read(real).rfind(kConfigFileHeader, 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A new file gets the usual permissions, as the umask says.
    const mode_t mask = umask(027);
    const std::string fresh = home_.slash() + "fresh.cfg";
    ASSERT_EQ(WriteConfig(fresh), 1);
    // The usual mode 0666 less the mask 027 gives 0640. The earlier mask is put back because it
    // belongs to the whole process.
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ConfigFile, LinesOutsideKnownSectionsAreIgnoredAndUnknownSectionsReported) {
    ListenForDrops();
    // Of the five ports only 4444 counts. 1111 stands before any section, "[Global" without its
    // closing bracket opens none, so 2222 is still outside, 3333 belongs to Nonsense, and 5555 is
    // in a comment. [GLOBAL] matches without regard to case, but the blanks in "[ global ]" make
    // it another name.
    ASSERT_EQ(Load("Port = 1111\n[Global\nPort = 2222\n  [Nonsense] trailing\nPort = 3333\n"
                   "\t[ global ]\n[GLOBAL]\r\nPort = 4444\r\nno equals sign\r\n## Port = 5555\n"),
              1);
    EXPECT_EQ(Port.load(), 4444);
    // Lines outside a section and the one without an equals sign are passed over without a report.
    ASSERT_EQ(drops_.size(), 2u);
    EXPECT_EQ(drops_[0], "Nonsense||unknown section, its lines are ignored");
    EXPECT_EQ(drops_[1], " global ||unknown section, its lines are ignored");
}

TEST_F(ConfigFile, MergeFromTheClipboardReadsOnlyTheChosenSections) {
    ASSERT_EQ(Load("[Global]\nPort = 9600\n[Proxies]\n one.example:1\n"), 1);
    (void)ui_.ClipboardSet("[Global]\r\nPort = 9700\r\n[Proxies]\r\n two.example:2\r\n"); // setup
    // The path is empty because the text comes from the clipboard. Only kMergeProxies is given, so
    // the Port line there is skipped, and the proxy is added behind the one in the list instead of
    // replacing it.
    ASSERT_EQ(ReadConfig("", kMergeClipboard | kMergeProxies), 1);
    EXPECT_EQ(Port.load(), 9600);
    auto entries = ProxyListSnapshot()->entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(FormatProxyEntry(*entries[1]), "two.example:2");
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
}

TEST_F(ConfigFile, LoadsWaitUntilNoRequestIsServed) {
    ASSERT_EQ(Load("[Global]\nPort = 9800\n"), 1);
    const std::string other = Write("other.cfg", "[Global]\nPort = 9900\n");
    gCounters.ActiveConnections = 1;
    // The recording desktop gives the cautious answer: go back.
    EXPECT_EQ(ReadConfig(other, kFullLoad), 0);
    ASSERT_EQ(ui_.Boxes().size(), 1u);
    EXPECT_EQ(ui_.Boxes()[0].title, kIdlePromptTitle);
    EXPECT_EQ(ui_.Boxes()[0].buttons.size(), 3u);
    // NoPrompt fails too while the count stays at 1, but it opens no box, so the number of boxes
    // does not grow.
    EXPECT_EQ(ReadConfig(other, kFullLoad, IdleWait::NoPrompt), 0);
    EXPECT_EQ(ui_.Boxes().size(), 1u);
    EXPECT_EQ(Port.load(), 9800);
    gCounters.ActiveConnections = 0;
    EXPECT_EQ(ReadConfig(other, kFullLoad), 1);
    EXPECT_EQ(Port.load(), 9900);
}

TEST_F(ConfigFile, ALoadWaitsForTheActiveRequestAndHoldsNewOnesBack) {
    ASSERT_EQ(Load("[Global]\nPort = 9800\n"), 1);
    const std::string other = Write("other.cfg", "[Global]\nPort = 9900\n");
    SetConCount(+1); // a request being served
    std::atomic<int> loaded{-1};
    std::thread load([&] { loaded = ReadConfig(other, kFullLoad, IdleWait::NoPrompt); });
    // The second request must not start before the load is waiting, or it could be let in as an
    // ordinary one and see 9800.
    while (LoadsWaiting() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A new request comes while the load waits: it is held back until the load has run.
    std::atomic<int> port_seen{0};
    std::thread next([&] {
        SetConCount(+1);
        // Read after the count went up, so it shows on which side of the load the request got in:
        // 9800 would mean that it overtook the load.
        port_seen = Port.load();
        SetConCount(-1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This has to come before the joins: the load waits for this request and the second request
    // waits for the load, so neither thread would end.
    SetConCount(-1); // the first request ends
    load.join();
    next.join();
    EXPECT_EQ(loaded.load(), 1);
    EXPECT_EQ(port_seen.load(), 9900);
    EXPECT_EQ(LoadsWaiting(), 0);
    // Adding 0 reads the count without changing it; each +1 has been matched by a -1.
    EXPECT_EQ(SetConCount(0), 0);
}

TEST_F(ConfigFile, WaitForIdleHoldsTheGateSoNoRequestCanStart) {
    // On success the gate stays locked, and the thread that called has to leave it itself, as the
    // LockLeave below does.
    ASSERT_TRUE(WaitForIdle(IdleWait::NoPrompt));
    std::atomic<bool> entered{false};
    std::thread request([&] {
        LockHold gate(kLockConfig);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    // Without this the join would wait for good, since the request thread is blocked on the same
    // lock.
    LockLeave(kLockConfig);
    request.join();
    EXPECT_TRUE(entered.load());
}

} // namespace
} // namespace sievo

namespace sievo {
namespace {

TEST_F(ConfigFile, EachDroppedRecordIsReportedWithItsReason) {
    ListenForDrops();
    Write("good.txt", "good.example/\n");
    ASSERT_EQ(Load("[Blocklists]\nList.good = ..\\good.txt\nList.gone = ..\\missing.txt\n"
                   "List.a-name-that-is-far-too-long-for-a-list = ..\\good.txt\n"
                   "[HTTP headers]\n"
                   "Out = TRUE\nKey = \"Referer: fine\"\nReplace = \"x\"\n\n"
                   "Out = TRUE\nKey = \"Cookie: bad url\"\nURL = \"[oops\"\n\n"
                   "Out = TRUE\nKey = \"Cookie: bad match\"\nMatch = \"(a|\"\n\n"
                   "Out = TRUE\nKey = \"\"\nReplace = \"x\"\n\n"
                   "[Patterns]\n"
                   "Name = \"Fine\"\nMatch = \"<blink>\"\n\n"
                   "Name = \"Bad bounds\"\nMatch = \"<b>\"\nBounds = \"[x\"\n\n"
                   "Name = \"Bad url\"\nURL = \"((\"\nMatch = \"<i>\"\n\n"
                   "Name = \"Bad match\"\nMatch = \"[\"\n\n"
                   "[Proxies]\n good.example:3128\n bad.example:0\n http://[::1]:3128\n"
                   " http://[::zz]:3128\n [::1]:3129\n"),
              1);
    const std::vector<std::string> expected = {
        "Blocklists|gone|cannot read the list file " + home_.slash() + "missing.txt",
        "Blocklists|a-name-that-is-far-too-long-for-a-list|the name is longer than 30 characters or the "
        "table is full",
        "HTTP headers|Cookie: bad url|URL does not compile",
        "HTTP headers|Cookie: bad match|Match does not compile",
        "HTTP headers||Key is empty",
        "Patterns|Bad bounds|Bounds does not compile",
        "Patterns|Bad url|URL does not compile",
        "Patterns|Bad match|Match is empty or does not compile",
        "Proxies|bad.example:0|not a usable proxy entry",
        "Proxies|http://[::zz]:3128|not a usable proxy entry",
        "::1||a line that begins with \"[\" opens a section; write an IPv6 proxy entry as "
        "http://[address]:port",
    };
    EXPECT_EQ(drops_, expected);
    EXPECT_EQ(ProxyListSnapshot()->entries.size(), 2u);
}

} // namespace
} // namespace sievo
