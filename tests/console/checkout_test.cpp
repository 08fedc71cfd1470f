// ./run in a checkout of its own, as a person uses it from a fresh clone:
// several started at once, while sources change, in a copied checkout, one
// whose configuring fails. The
// copy of the sources they share is made once and built by CheckoutCopy's
// test, three ./run at once; CheckoutTest's tests then take turns with it.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path checkout = fs::path(COURSE_RUN).parent_path();
const fs::path shared_copy = COURSE_CHECKOUT_COPY;

// Copies the checkout's sources, not its build trees, to to.
void copy_sources(const fs::path& to)
{
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(checkout)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("build", 0) == 0 || name == ".git" || name == "out" || name == "kakei.txt") {
            continue;
        }
        fs::copy(entry.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

// Runs a shell command in folder, with the build tree under test out of its
// way, as in a person's shell; its exit status.
int shell(const fs::path& folder, const std::string& command)
{
    const std::string script = "cd '" + folder.string() + "' && unset COURSE_BUILD_DIR CDPATH && {\n" + command + "\n}";
    const int status = std::system(script.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// print01 in a copy greets otherwise: its one literal is replaced, whatever
// an earlier test made it.
void change_greeting(const fs::path& copy, const std::string& greeting)
{
    const fs::path source = copy / "output/print01.cpp";
    std::string text = read_text(source);
    const std::size_t start = text.find("std::cout << \"");
    ASSERT_NE(start, std::string::npos) << source;
    const std::size_t from = start + 14;
    text.replace(from, text.find('"', from) - from, greeting);
    std::ofstream(source, std::ios::binary) << text;
}

// What one ./run printed and how it ended.
struct Started {
    std::string program;
    std::string out;
    std::string err;
    std::string status;
};

// Starts ./run once for each program, all at once, in copy; each run's
// input is empty. Waits for them all.
std::vector<Started> run_at_once(const fs::path& copy, const std::vector<std::string>& programs)
{
    std::string command;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const std::string n = std::to_string(i);
        command += "(./run " + programs[i] + " </dev/null >out" + n + " 2>err" + n + "; echo $? >status" + n + ") & ";
    }
    command += "wait";
    EXPECT_EQ(shell(copy, command), 0);
    std::vector<Started> runs;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const std::string n = std::to_string(i);
        runs.push_back({programs[i], read_text(copy / ("out" + n)), read_text(copy / ("err" + n)),
                        read_text(copy / ("status" + n))});
    }
    return runs;
}

std::string waiting_line(const fs::path& copy)
{
    return "./run: another build is under way in " + (copy / "build").string() + "; waiting for it to finish\n";
}

// The line a run says when it builds program in copy's build/.
std::string building_line(const fs::path& copy, const std::string& program)
{
    return "./run: building " + program + " in " + (copy / "build").string() + " (the first build takes a few minutes)\n";
}

// From a fresh copy, where the first run configures build/, three runs at
// once (two of one program): none fails and none starts a half-built
// program; those that waited say so in a line. A run that builds says so in
// one line, not with CMake's and Ninja's own.
TEST(CheckoutCopy, SeveralRunsAtOnceInAFreshCopy)
{
    fs::remove_all(shared_copy);
    copy_sources(shared_copy);
    const std::vector<Started> runs = run_at_once(shared_copy, {"print01", "print04", "print01"});
    int waited = 0;
    int built = 0;
    for (const Started& run : runs) {
        const std::string expected = run.program == "print04" ? "8\n3 + 5\n" : "Hello, World!\n";
        EXPECT_EQ(run.out, expected) << run.program << " wrote on standard error:\n"
                                     << run.err;
        EXPECT_EQ(run.status, "0\n") << run.program << ":\n"
                                     << run.err;
        const bool waits = run.err.find(waiting_line(shared_copy)) != std::string::npos;
        const bool builds = run.err.find(building_line(shared_copy, run.program)) != std::string::npos;
        waited += waits ? 1 : 0;
        built += builds ? 1 : 0;
        const std::size_t lines = static_cast<std::size_t>(std::count(run.err.begin(), run.err.end(), '\n'));
        EXPECT_EQ(lines, (waits ? 1U : 0U) + (builds ? 1U : 0U)) << run.program << " said more:\n"
                                                                 << run.err;
    }
    EXPECT_GE(waited, 1) << "no run waited for another's build";
    EXPECT_GE(built, 1) << "no run said it built";
}

// A build that fails (here CMake's configuring, at a line put in its top
// CMakeLists.txt) shows CMake's whole output, and ./run fails.
TEST(OwnCheckout, FailedConfigureShowsCMakesOutput)
{
    const fs::path folder = fs::temp_directory_path() / ("checkout-broken-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    copy_sources(folder);
    std::string lists = read_text(folder / "CMakeLists.txt");
    const std::size_t project = lists.find("project(");
    ASSERT_NE(project, std::string::npos);
    const std::size_t after = lists.find('\n', lists.find(')', project));
    lists.insert(after + 1, "message(FATAL_ERROR \"this checkout is broken on purpose\")\n");
    std::ofstream(folder / "CMakeLists.txt", std::ios::binary) << lists;

    const std::vector<Started> runs = run_at_once(folder, {"print01"});
    EXPECT_NE(runs[0].status, "0\n") << runs[0].err;
    EXPECT_EQ(runs[0].out, "");
    EXPECT_EQ(runs[0].err.rfind(building_line(folder, "print01"), 0), 0U) << runs[0].err;
    // CMake's own lines before the error, and the error.
    EXPECT_NE(runs[0].err.find("-- The CXX compiler identification is"), std::string::npos) << runs[0].err;
    EXPECT_NE(runs[0].err.find("this checkout is broken on purpose"), std::string::npos) << runs[0].err;
    fs::remove_all(folder);
}

// Sources change, then three runs of the program at once: each builds what
// changed or waits for it, and starts the new program; a run after them has
// nothing to build and says nothing.
TEST(CheckoutTest, SeveralRunsAtOnceAfterSourcesChanged)
{
    change_greeting(shared_copy, "Hello again!!");
    fs::last_write_time(shared_copy / "console/relay_posix.cpp", fs::file_time_type::clock::now());
    for (const Started& run : run_at_once(shared_copy, {"print01", "print01", "print01"})) {
        EXPECT_EQ(run.out, "Hello again!!\n") << run.err;
        EXPECT_EQ(run.status, "0\n") << run.err;
    }
    const std::vector<Started> again = run_at_once(shared_copy, {"print01"});
    EXPECT_EQ(again[0].out, "Hello again!!\n");
    EXPECT_EQ(again[0].err, "") << "a run with nothing to build said something";
}

// A copy of a checkout holds the build tree of the first: ./run in the copy
// configures its build/ afresh, says so, and runs the copy's program.
TEST(CheckoutTest, CopiedCheckoutRunsItsOwnSources)
{
    const fs::path folder = fs::temp_directory_path() / ("checkout-test-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_EQ(shell(folder, "cp -a '" + shared_copy.string() + "' p2"), 0);
    change_greeting(folder / "p2", "Hello from p2");

    const std::vector<Started> runs = run_at_once(folder / "p2", {"print01"});
    EXPECT_NE(runs[0].err.find("./run: build/ was configured from " + shared_copy.string()
                               + ", not from this checkout; configuring it afresh\n"),
              std::string::npos)
        << "no word of the other checkout:\n"
        << runs[0].err;
    EXPECT_EQ(runs[0].out, "Hello from p2\n") << runs[0].err;
    EXPECT_EQ(runs[0].status, "0\n");
    fs::remove_all(folder);
}

// A build/ made when the default preset built with make: ./run configures
// it afresh for Ninja, so that it and the presets work again.
TEST(OwnCheckout, BuildTreeOfMakeIsConfiguredAfreshForNinja)
{
    if (shell(".", "command -v make >/dev/null") != 0) {
        GTEST_SKIP() << "make is missing: no build tree of make can be made here";
    }
    const fs::path folder = fs::temp_directory_path() / ("checkout-make-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    copy_sources(folder);
    ASSERT_EQ(shell(folder, "cmake -S . -B build -G 'Unix Makefiles' >/dev/null"), 0);

    const std::vector<Started> runs = run_at_once(folder, {"print01"});
    EXPECT_NE(runs[0].err.find("./run: build/ was configured for Unix Makefiles, the default preset now "
                               "builds with Ninja; configuring it afresh\n"),
              std::string::npos)
        << runs[0].err;
    EXPECT_EQ(runs[0].out, "Hello, World!\n") << runs[0].err;
    EXPECT_EQ(shell(folder, "cmake --preset default >/dev/null 2>&1"), 0) << "the preset does not configure build/";
    fs::remove_all(folder);
}

} // namespace
