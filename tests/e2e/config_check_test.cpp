// `sievomat --check FILE [--write OUT]` on the built program: the shipped configuration passes,
// a broken one is reported record by record, and what --write saves checks clean.

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

// The build passes the folder of the built program in as a macro.
const std::string kBin = std::string(SIEVOMAT_BIN_DIR) + "/sievomat";

// Exit status and both output streams of one run. The status is -1 until a run fills it in.
struct CheckRun {
    int exit = -1;
    std::string out, err;
};

// Runs the check with stdout and stderr kept apart. Without a home the program folder is the
// build's, where the shipped lists are.
CheckRun Check(const std::vector<std::string>& args, const std::string& home = "") {
    // Holds the two output files, so it has to live until the return statement has read them.
    test::TempDir io;
    // The shell is here for the redirections. kBin becomes "$0" and everything added later becomes
    // "$@", so arguments with blanks arrive whole. With exec the program takes the shell's place,
    // and the exit status is its own.
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "exec \"$0\" \"$@\" >" + io.path() + "/out 2>" + io.path() + "/err", kBin};
    if (!home.empty()) argv.insert(argv.end(), {"--home", home});
    argv.push_back("--check");
    // The arguments follow --check directly, so the first of them is the file to check; an empty
    // list leaves --check without its file.
    argv.insert(argv.end(), args.begin(), args.end());
    test::ToolResult r = test::RunTool(argv);
    return {r.exit, test::ReadFile(io.path() + "/out"), test::ReadFile(io.path() + "/err")};
}

TEST(ConfigCheck, TheShippedDefaultConfigurationPasses) {
    CheckRun r = Check({std::string(SIEVOMAT_SOURCE_DIR) + "/data/default.cfg"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The text stops at "(ads " because the number of items in that list is left open: the list
    // can grow without a change here. The numbers of filters and lists are fixed and must follow
    // the shipped file.
    EXPECT_NE(r.out.find(": 7 header filters, 6 web filters, 3 blocklists (ads "), std::string::npos)
        << r.out;
    // The "mine" list is shipped empty, and no proxy is set.
    EXPECT_NE(r.out.find(" items, mine 0 items), 0 proxies\n"), std::string::npos) << r.out;
}

TEST(ConfigCheck, ReportsEachDroppedRecordAndWritesWhatWasKept) {
    test::TempDir home;
    // Two lines, which the summary below counts as "ok 2 items". The configuration names this file
    // as ..\ok.txt, and it is found in the home folder itself.
    home.Write("ok.txt", "ok.example/\nalso.example/\n");
    // Most sections pair something usable with something broken, to show that a bad record is
    // dropped alone and its neighbours stay. The mistakes are the port, the access range, the
    // missing list, the Cookie filter, the bad bounds, the unknown section and the proxy without a
    // host: seven in all.
    const std::string file =
        home.Write("broken.cfg", "[Global]\nEnable = yes\nPort = 70000\nAccessRange = 10.0.0.1\n"
                                 "[Blocklists]\nList.ok = ..\\ok.txt\nList.gone = ..\\gone.txt\n"
                                 "[HTTP headers]\nOut = TRUE\nKey = \"DNT: one\"\nReplace = \"1\"\n\n"
                                 "Out = TRUE\nKey = \"Cookie: broken\"\nMatch = \"(x\"\n\n"
                                 "[Patterns]\nName = \"Kept\"\nMatch = \"<blink>\"\n\n"
                                 "Name = \"Bad bounds\"\nMatch = \"<b>\"\nBounds = \"[\"\n\n"
                                 "[Mystery]\nx = 1\n"
                                 "[Proxies]\n good.example:3128\n :99\n");
    const std::string out = home.path() + "/out.cfg";
    CheckRun r = Check({file, "--write", out}, home.path());
    // The status is 1 because of the mistakes, although the output file is written.
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    // Each message is searched for as a part of the error output, since the file name and line
    // number come before it.
    for (const char* line :
         {"[Global] Port: not a port number from 1 to 65535: 70000\n",
          "[Global] AccessRange: not two dotted IPv4 addresses joined by \"-\": 10.0.0.1\n",
          "[Blocklists] gone: cannot read the list file ",
          "[HTTP headers] Cookie: broken: Match does not compile\n",
          "[Patterns] Bad bounds: Bounds does not compile\n",
          "[Mystery]: unknown section, its lines are ignored\n", "[Proxies] :99: not a usable proxy entry\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // Standard output is compared whole, so it must hold the summary and nothing else. The counts
    // cover what was kept, with the singular for one.
    EXPECT_EQ(r.out, file + ": 1 header filter, 1 web filter, 1 blocklist (ok 2 items), 1 proxy, "
                            "7 mistakes found\n");

    // What was kept checks clean, and writing it again gives the same bytes.
    const std::string again = home.path() + "/again.cfg";
    // Takes the output of the first run as its input. Equal bytes in both files show that writing
    // loses nothing on the way and that the form is stable.
    CheckRun second = Check({out, "--write", again}, home.path());
    EXPECT_EQ(second.exit, 0) << second.out << second.err;
    EXPECT_EQ(test::ReadFile(again), test::ReadFile(out));
    // The refused 70000 left the port at 8080, and that is the value saved.
    EXPECT_NE(test::ReadFile(out).find("Port = 8080\n"), std::string::npos);
}

TEST(ConfigCheck, NamesEveryKindOfMistakeWithItsLine) {
    test::TempDir home;
    // The numbers at the ends of these rows count the lines of the file, and the expected messages
    // below rely on them. A line put in or taken out shifts every number after it.
    const std::string file = home.Write("mistakes.cfg", "[Global]\n"                   // 1
                                                        "Enable = maybe\n"             // 2
                                                        "ClientTimeout = soon\n"       // 3
                                                        "Colour = blue\n"              // 4
                                                        "\n"                           // 5
                                                        "[Blocklists]\n"               // 6
                                                        "List.gone = ..\\gone.txt\n"   // 7
                                                        "\n"                           // 8
                                                        "[HTTP headers]\n"             // 9
                                                        "Out = TRUE\n"                 // 10
                                                        "Key = \"Cookie: broken\"\n"   // 11
                                                        "Match = \"(x\"\n"             // 12
                                                        "\n"                           // 13
                                                        "Out = sometimes\n"            // 14
                                                        "Key = \"DNT: one\"\n"         // 15
                                                        "Replace = \"1\"\n"            // 16
                                                        "\n"                           // 17
                                                        "[Patterns]\n"                 // 18
                                                        "Name = \"No match\"\n"        // 19
                                                        "Replace = \"x\"\n"            // 20
                                                        "\n"                           // 21
                                                        "Name = \"Typo\"\n"            // 22
                                                        "Actve = TRUE\n"               // 23
                                                        "Match = \"<blink>\"\n"        // 24
                                                        "\n"                           // 25
                                                        "Name = \"Unknown command\"\n" // 26
                                                        "Match = \"$FOO(bar)<b>\"\n"   // 27
                                                        "\n"                           // 28
                                                        "[Proxies]\n"                  // 29
                                                        " :99\n");                     // 30
    CheckRun r = Check({file}, home.path());
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    const std::string at = file + ":";
    for (const std::string& line : {
             at + "2: [Global] Enable: not TRUE or FALSE, taken as FALSE: maybe\n",
             at + "3: [Global] ClientTimeout: not a number of seconds: soon\n",
             at + "4: [Global] Colour: unknown key, ignored\n",
             at + "7: [Blocklists] gone: cannot read the list file " + home.path() + "/gone.txt\n",
             at + "10: [HTTP headers] Cookie: broken: Match does not compile\n",
             at + "14: [HTTP headers]: Out is not TRUE or FALSE, taken as FALSE: sometimes\n",
             at + "19: [Patterns] No match: no Match, the record is dropped\n",
             at + "23: [Patterns]: unknown key Actve, ignored\n",
             at + "26: [Patterns] Unknown command: Match uses $FOO(, which is no command (the \"$\" is taken "
                  "as "
                  "text)\n",
             at + "30: [Proxies] :99: not a usable proxy entry\n",
         })
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // Ten messages are expected above, so this count shows that nothing else was reported.
    EXPECT_NE(r.out.find("10 mistakes found\n"), std::string::npos) << r.out;

    // A file that is not a configuration at all.
    CheckRun passwd = Check({"/etc/passwd"}, home.path());
    EXPECT_EQ(passwd.exit, 1);
    EXPECT_NE(passwd.err.find("/etc/passwd: not a configuration file"), std::string::npos) << passwd.err;
}

TEST(ConfigCheck, ARelativeNameCountsFromTheCurrentFolderThenTheProgramFolder) {
    test::TempDir home, elsewhere;
    // This file exists in the program folder alone and the next one in the current folder alone,
    // so the result tells which folder was searched. The unknown key in here.cfg makes its status
    // 1 and proves that its contents were read.
    home.Write("mine.cfg", "[Global]\nPort = 9001\n");
    elsewhere.Write("here.cfg", "[Global]\nColour = red\n");
    const struct {
        std::string name;
        int exit;
        std::string found;
    } cases[] = {
        {"mine.cfg", 0, home.path() + "/mine.cfg: 0 header filters"},
        {"here.cfg", 1, "here.cfg: 0 header filters"},
        {"nowhere.cfg", 1, "nowhere.cfg: cannot be read as a configuration file: No such file or directory"},
    };
    for (const auto& c : cases) {
        // Check() has no way to change the current folder, so this runs its own shell command.
        // "sh" fills $0, which makes the folder $1, the program $2, the home $3 and the file name
        // $4. Both streams are joined because the text looked for is a summary in some cases and
        // an error in others.
        test::ToolResult r =
            test::RunTool({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" --home \"$3\" --check \"$4\" 2>&1",
                           "sh", elsewhere.path(), kBin, home.path(), c.name});
        EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.found), std::string::npos) << c.name << "\n" << r.output;
    }
}

TEST(ConfigCheck, ListsThatAreNotFilesAreRefusedWithoutWaiting) {
    test::TempDir home;
    const std::string fifo = home.path() + "/fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = home.path() + "/folder.txt";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Three names that exist but are no regular files. Reading /dev/zero would have no end, and a
    // folder has no text to read. Absolute names are used, so the program folder plays no part.
    const std::string file =
        home.Write("lists.cfg", "[Blocklists]\nList.fifo = " + fifo + "\nList.device = /dev/zero\n" +
                                    "List.folder = " + folder + "\n");
    // A FIFO opened for reading would wait for a writer for ever.
    CheckRun r = Check({file}, home.path());
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    // Each list gets its own message, so one refusal does not end the check of the others.
    for (const std::string& name : {fifo, std::string("/dev/zero"), folder})
        EXPECT_NE(r.err.find(": cannot read the list file " + name + "\n"), std::string::npos) << name << "\n"
                                                                                               << r.err;
}

TEST(ConfigCheck, AFileCutOffInsideAValueIsNotLoaded) {
    test::TempDir home;
    // The text ends inside the quotes of Replace. Name and Match are complete by then, yet the
    // record must not be loaded without the rest, since half a replacement would change what the
    // filter does.
    const std::string file = home.Write("cut.cfg", "[Patterns]\nName = \"Kept\"\nMatch = \"<blink>\"\n"
                                                   "Replace = \"<b>go");
    CheckRun r = Check({file}, home.path());
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("[Patterns] Replace: the file ends inside this quoted value (cut off?): nothing was "
                         "loaded\n"),
              std::string::npos)
        << r.err;
    // The general refusal comes in addition to the message that names the place.
    EXPECT_NE(r.err.find("cannot be read as a configuration file"), std::string::npos) << r.err;
}

TEST(ConfigCheck, WritingBackTheCheckedFileKeepsItWhenMistakesWereFound) {
    test::TempDir home;
    // One mistake, the port. Writing the file back would put the kept value in place of the 70000
    // its owner typed, so the program must refuse and leave every byte as it was.
    const std::string text = "[Global]\nPort = 70000\n[Patterns]\nName = \"Kept\"\nMatch = \"<blink>\"\n\n";
    const std::string file = home.Write("mine.cfg", text);
    CheckRun r = Check({file, "--write", file}, home.path());
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(file + ": not written: it is the file checked, and 1 mistake was found\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(test::ReadFile(file), text);
    // Through another name of the same file, too.
    const std::string link = home.path() + "/link.cfg";
    // The link has another name but leads to the same file, so comparing the two names as text
    // would not be enough to protect it.
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(Check({file, "--write", link}, home.path()).exit, 1);
    EXPECT_EQ(test::ReadFile(file), text);

    // Nothing dropped: the file may be rewritten in the program's own form.
    const std::string clean = home.Write("clean.cfg", "[Global]\nPort = 8081\n");
    CheckRun ok = Check({clean, "--write", clean}, home.path());
    EXPECT_EQ(ok.exit, 0) << ok.out << ok.err;
    // This heading was not in the text written above, so finding it proves that the file was
    // really rewritten.
    EXPECT_NE(test::ReadFile(clean).find("## Sievomat Config File"), std::string::npos);
}

TEST(ConfigCheck, BadUsageAndUnreadableFiles) {
    test::TempDir home;
    // Status 2 means the command line itself is wrong, 1 that the file could not be used. No a.cfg
    // exists, yet those cases give 2, so the arguments are judged before any file is opened.
    // /dev/null can be opened but is no regular file and is refused as well.
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* err;
    } cases[] = {
        {{}, 2, "--check needs a configuration file"},
        {{"a.cfg", "b.cfg"}, 2, "unexpected argument: b.cfg"},
        {{"a.cfg", "--write"}, 2, "--write needs a file name"},
        {{home.path() + "/missing.cfg"}, 1, "missing.cfg: cannot be read as a configuration file"},
        {{home.path() + "/CON"}, 1, "cannot be read as a configuration file"},
        {{"/dev/null"}, 1, "cannot be read as a configuration file"},
    };
    for (const Case& c : cases) {
        CheckRun r = Check(c.args, home.path());
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // A file that cannot be written is an error; the check itself passed.
    const std::string ok = home.Write("ok.cfg", "[Global]\n");
    // The folders on this path do not exist and are not created. The failed write alone makes the
    // status 1, as an empty [Global] section is a valid configuration.
    CheckRun r = Check({ok, "--write", home.path() + "/no/such/folder/out.cfg"}, home.path());
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
}

} // namespace
} // namespace sievo
