// `sievomat --match-test`: the built program reads the sample from standard input and prints
// what the match test window's result field would show.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

// Runs the built program in its match test mode and checks exit code, standard output and standard
// error separately. RunTool() spawns it with three pipes, feeds the sample from a second thread
// and drains both outputs until they close. The tests then pin the contract for scripts: 0 with a
// result on standard output, 1 for a syntax error and 2 for bad usage, both with the message on
// standard error only. POSIX leaves the declaration of environ to the program, and the spawn
// passes it on unchanged.
extern char** environ;

namespace sievo {
namespace {

const std::string kBin = std::string(SIEVOMAT_BIN_DIR) + "/sievomat";

struct ToolRun {
    // Stays -1 when the pipes or the spawn fail, and is -1 as well when a signal ended the
    // program.
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program with the sample on its standard input and collects both outputs.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& sample) {
    test::TempDir home;
    std::vector<std::string> argv{kBin, "--home", home.path(), "--match-test"};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], out[2], err[2];
    ToolRun r;
    // Close-on-exec keeps the child from inheriting the extra pipe ends. With a copy of the write
    // end of its own input, it would never see the end of the sample. The descriptors made by dup2
    // do not carry the flag, so 0, 1 and 2 stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // These pointers lead into the strings of argv, which must not change until the spawn is done.
    // The null pointer ends the list.
    std::vector<char*> cargs;
    for (const auto& a : argv)
        cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, kBin.c_str(), &fa, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the child's ends. If it kept the write ends of the outputs, the reads
    // below would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return r;
    }
    // Writing runs beside reading because pipes have limited room: with a large sample, both sides
    // could otherwise wait for each other. The sample is captured by reference, so the thread has
    // to be joined before this function returns.
    std::thread writer([fd = in[1], &sample] {
        // A program that exits without reading its input must not end the test with SIGPIPE:
        // blocked here, the write fails with EPIPE instead.
        sigset_t pipe_sig;
        sigemptyset(&pipe_sig);
        sigaddset(&pipe_sig, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_sig, nullptr);
        for (size_t done = 0; done < sample.size();) {
            ssize_t n = write(fd, sample.data() + done, sample.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Closing the pipe is what tells the program that the sample is complete.
        close(fd);
    });
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open = 2;
    // Ends when both outputs are closed, or when neither has shown anything for 30 seconds.
    while (open > 0 && poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come without POLLIN, so it leads to a read too, which then returns 0
            // and closes the entry. poll ignores entries whose descriptor is negative.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    writer.join();
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct CliCase {
    std::vector<std::string> args;
    const char* sample;
    const char* out;
};

TEST(MatchTestCli, PrintsTheResultField) {
    // Without --web or --bounds the expression is tried at the start only, so "def" over "abcdef"
    // fails; with either one, both b's in "abcb" are replaced. The limit case needs 4 bytes for
    // "abcz" and is allowed 3, so it finds nothing, while the same call without a limit gives "Z".
    const CliCase cases[] = {
        {{"b", "--replace", "X", "--web"}, "abcb", "aXcX"},
        {{"b", "--replace", "X", "--bounds", "b"}, "abcb", "aXcX"},
        {{"abc"}, "abcdef", "[Match Successful]"},
        {{"def"}, "abcdef", "[No Match]"},
        {{"Mozilla*", "--replace", "Agent/\\h"}, "Mozilla/4.0", "Agent/www.sample.invalid"},
        {{"a*z", "--web", "--replace", "Z", "--limit", "3"}, "abcz", "[No Match]"},
        {{"a*z", "--web", "--replace", "Z"}, "abcz", "Z"},
        {{"<a*", "--bounds", "<a*>", "--replace", "[A]"}, "x<a b>y", "x[A]y"},
        {{"a"}, "", "<results will appear here>"},
        {{"-"}, "-x", "[Match Successful]"}, // the first argument is always the expression
    };
    for (const auto& c : cases) {
        ToolRun r = RunTool(c.args, c.sample);
        std::string what = c.args[0] + " over " + c.sample;
        EXPECT_EQ(r.code, 0) << what << "\n" << r.err;
        EXPECT_EQ(r.out, std::string(c.out) + "\n") << what; // the result ends its line
    }
}

TEST(MatchTestCli, ProfilePrintsTheAverage) {
    // "^z" matches wherever the next byte is not z, so the 3 bytes of "abc" give 3 matches.
    ToolRun r = RunTool({"^z", "--web", "--replace", "", "--profile"}, "abc");
    EXPECT_EQ(r.code, 0) << r.err;
    std::regex form("Profile Results\\.\\.\\.\r\n\r\nSample Text: 3 bytes\r\nSuccessful Matches: 3\r\n"
                    "Avg time: [0-9]+\\.[0-9]{6} \\(milliseconds\\)\r\n");
    // regex_match must cover the whole output, so the CRLF line ends count and nothing may follow
    // the last one. Only the digits of the time are left open.
    EXPECT_TRUE(std::regex_match(r.out, form)) << r.out;
}

TEST(MatchTestCli, SyntaxErrorsPrintTheWindowsMessage) {
    const std::string message =
        "Syntax Error\nFilter Test Failed!\nError matching expression\nCheck for mis-matched [] or ()\n";
    // One error is in the expression and the other in the bounds; both must give the same message.
    for (const auto& args : {std::vector<std::string>{"(a"}, {"a", "--bounds", "[x"}}) {
        ToolRun r = RunTool(args, "abc");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
    }
}

TEST(MatchTestCli, BadUsage) {
    // In order: no expression, an empty one, a limit without --web, a limit that is not a number,
    // an option lacking its value, and an unknown option.
    for (const auto& args : {std::vector<std::string>{},
                             {""},
                             {"a", "--limit", "3"},
                             {"a", "--web", "--limit", "x"},
                             {"a", "--replace"},
                             {"a", "--nosuch"}}) {
        ToolRun r = RunTool(args, "abc");
        EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args.back());
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: sievomat --match-test"), std::string::npos) << r.err;
    }
}

TEST(MatchTestCli, PromptsTakeTheCautiousAnswer) {
    ToolRun r = RunTool({"a$CONFIRM(Really?)", "--web", "--replace", "Y"}, "ab");
    EXPECT_EQ(r.code, 0);
    // The "a" is there, but the unanswered question counts as No and makes the expression fail.
    // The question goes to standard error, so standard output holds the result alone.
    EXPECT_EQ(r.out, "[No Match]\n"); // nobody to say Yes
    EXPECT_NE(r.err.find("Really?"), std::string::npos) << r.err;
}

} // namespace
} // namespace sievo
