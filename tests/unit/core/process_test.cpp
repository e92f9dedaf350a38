#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/json_file.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

using namespace std::chrono_literals;

ProcessOptions with_timeout(std::chrono::milliseconds t) {
  ProcessOptions o;
  o.timeout = t;
  return o;
}

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
  const auto r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.error, "");
}

// A child ended by a signal from outside: its reason names the signal, whatever it wrote.
TEST(Process, AChildEndedByASignalSaysWhichOne) {
  for (const int signal : {9, 15, 6}) {
    const auto r =
        run_process({"sh", "-c", "echo partial >&2; kill -" + std::to_string(signal) + " $$"});
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(r.error, "sh: encerrado pelo sinal " + std::to_string(signal));
  }
}

// A program that fails with a traceback: its message is the traceback's last line.
TEST(Process, TheErrorLineIsTheLastLineWithSomethingInIt) {
  const auto r = run_process({"python3", "-c", "import json\njson.loads('{')"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error_text("falha").find("Traceback"), std::string::npos);
  EXPECT_EQ(r.error_line("falha"),
            "json.decoder.JSONDecodeError: Expecting property name enclosed in double quotes: "
            "line 1 column 2 (char 1)");
  EXPECT_EQ(run_process({"sh", "-c", "exit 1"}).error_line("falha"), "falha");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  const auto r = run_process(
      {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero >&2"},
      with_timeout(10s));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(Process, TimeOutKillsTheWholeGroup) {
  test::TempDir dir;
  const auto marker = dir.path() / "grandchild-alive";
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_process({"sh", "-c", "(sleep 2; touch " + marker.string() + ") & sleep 30"},
                             with_timeout(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("tempo esgotado"), std::string::npos);
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

std::optional<char> process_state(pid_t pid) {
  const auto stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  return stat->at(stat->rfind(')') + 2);
}

// A child that ends while a descendant in another session still holds its output: until the
// time-out the child stays unreaped, so its id cannot pass to another process that the
// time-out's signals and wait would then hit.
TEST(Process, AnEndedChildKeepsItsIdUntilTheRunnerIsDone) {
  test::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  std::optional<ProcessResult> r;
  std::thread runner([&] {
    r = run_process({"sh", "-c", "echo $$ > " + pid_file.string() + "; setsid sleep 3 & exit 0"},
                    with_timeout(2s));
  });
  ASSERT_TRUE(test::wait_until([&] { return read_text_file(pid_file).value_or("").size() > 1; }));
  const pid_t pid = std::stoi(*read_text_file(pid_file));
  ASSERT_TRUE(test::wait_until([&] { return process_state(pid) == 'Z'; }, 1s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(process_state(pid), 'Z') << "reaped while the time-out could still signal it";
  runner.join();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(process_state(pid), std::nullopt);
}

TEST(Process, AChildEndingWithItsParentGoesWithTheThreadThatStartedIt) {
  std::unique_ptr<ChildProcess> bound, free;
  std::thread([&] {
    ProcessOptions o;
    o.output = Output::Discard;
    free = spawn_process({"sleep", "60"}, o);
    o.end_with_parent = true;
    bound = spawn_process({"sleep", "60"}, o);
    // The death signal is armed before exec; a thread ending sooner would leave the child be.
    const std::string comm = "/proc/" + std::to_string(bound->pid()) + "/comm";
    test::wait_until([&] { return read_text_file(comm).value_or("") == "sleep\n"; });
  }).join();
  EXPECT_TRUE(bound->wait_for(5s));
  EXPECT_FALSE(free->has_exited());
  free->terminate(1s);
}

bool gone(pid_t pid) {
  const auto state = process_state(pid);
  return !state || *state == 'Z';
}

// Whatever ends the program, a crash included, ends every child that a thread of it waits for.
TEST(ProcessDeathTest, AWaitedChildEndsWithAKilledProgram) {
  test::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  EXPECT_EXIT(
      {
        std::thread([&] {
          run_process({"sh", "-c", "echo $$ > " + pid_file.string() + "; exec sleep 30"});
        }).detach();
        test::wait_until([&] { return read_text_file(pid_file).value_or("").size() > 1; });
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_TRUE(read_text_file(pid_file));
  const pid_t child = std::stoi(*read_text_file(pid_file));
  EXPECT_TRUE(test::wait_until([&] { return gone(child); }, 5s));
  if (!gone(child)) ::kill(child, SIGKILL);
}

// The quit's last step lasts for the rest of the process, so it runs in a child of the test.
TEST(ProcessDeathTest, TheQuitEndsEveryWaitedChildAndStartsNoMore) {
  EXPECT_EXIT(
      {
        const ProcessResult before = run_process({"true"});
        std::optional<ProcessResult> copy;
        std::thread waiter([&] { copy = run_process({"sleep", "30"}); });
        test::wait_until([] { return !test::own_children({"sleep", "30"}).empty(); });
        const auto began = std::chrono::steady_clock::now();
        end_waited_processes(5s);
        const bool prompt = std::chrono::steady_clock::now() - began < 2s;
        waiter.join();
        const ProcessResult after = run_process({"true"});
        const bool right = before.ok() && prompt && copy->started && copy->interrupted &&
                           !copy->ok() && !after.started && after.interrupted &&
                           test::own_children({"sleep", "30"}).empty();
        std::exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Process, OwnProcessesAreFoundByTheirArguments) {
  const std::string marker = "rewindo-test-" + std::to_string(::getpid());
  auto child = spawn_process({"sh", "-c", "sleep 60; :", marker}, {});
  std::vector<pid_t> found;
  // Between its fork and its exec the child still shows our own arguments.
  test::wait_until([&] {
    found = own_processes(
        [&](const Argv& args) { return args.size() == 4 && args[0] == "sh" && args[3] == marker; });
    return !found.empty();
  });
  EXPECT_EQ(found, std::vector<pid_t>{child->pid()});
  child->terminate(1s);
}

// Entries of the child's own on top of ours, both ways of starting it; a name set twice is
// there once, with the given value.
TEST(Process, TheChildGetsTheGivenEnvironmentOnTopOfOurs) {
  ::setenv("REWINDO_TEST_KEPT", "ours", 1);
  ::setenv("REWINDO_TEST_SET", "ours", 1);
  for (const bool end_with_parent : {false, true}) {
    ProcessOptions o;
    o.end_with_parent = end_with_parent;
    o.environment = {"REWINDO_TEST_SET=given", "REWINDO_TEST_NEW=new value"};
    const ProcessResult r = run_process({"env"}, o);
    std::vector<std::string> ours;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("REWINDO_TEST_")) ours.push_back(line);
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours,
              (std::vector<std::string>{"REWINDO_TEST_KEPT=ours", "REWINDO_TEST_NEW=new value",
                                        "REWINDO_TEST_SET=given"}))
        << end_with_parent;
  }
  ::unsetenv("REWINDO_TEST_KEPT");
  ::unsetenv("REWINDO_TEST_SET");
}

TEST(Process, MissingProgramIsAFailureToStart) {
  const auto r = run_process({"surely-not-a-program-here"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, "surely-not-a-program-here: programa não encontrado");
}

TEST(Process, ErrorTextPrefersStderrThenStdoutThenFallback) {
  ProcessResult r;
  r.out = " o \n";
  EXPECT_EQ(r.error_text("falha"), "o");
  r.err = "\t e \n";
  EXPECT_EQ(r.error_text("falha"), "e");
  r.err = " \n";  // not empty: chosen, then trimmed to nothing
  EXPECT_EQ(r.error_text("falha"), "");
  EXPECT_EQ(ProcessResult{}.error_text("falha"), "falha");
}

TEST(Process, AppendsMergedOutputToAFile) {
  test::TempDir dir;
  ProcessOptions o;
  o.output = Output::AppendToFile;
  o.output_file = dir.path() / "log";
  std::ofstream(o.output_file) << "before\n";
  EXPECT_TRUE(run_process({"sh", "-c", "echo a; echo b >&2"}, o).ok());
  EXPECT_EQ(test::read_lines(o.output_file), (std::vector<std::string>{"before", "a", "b"}));
}

TEST(Process, ChildrenInheritNoDescriptorOfOurs) {
  // Deliberately without close-on-exec, at a number the child would not use itself.
  const int opened = ::open("/dev/null", O_RDONLY);
  const int leaked = ::dup2(opened, 77);
  ::close(opened);
  const auto r = run_process({"sh", "-c", "ls /proc/self/fd"});
  ::close(leaked);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.find("77\n"), std::string::npos) << r.out;
}

TEST(Process, NewSessionDetachesTheChild) {
  ProcessOptions o;
  o.new_session = true;
  const auto r = run_process({"sh", "-c", "ps -o sid= -p $$; echo $$"}, o);
  ASSERT_TRUE(r.ok());
  std::istringstream in(r.out);
  long sid = 0, pid = 0;
  in >> sid >> pid;
  EXPECT_EQ(sid, pid);
}

TEST(Process, SpawnedChildCanBeTerminatedAndIsReaped) {
  ProcessOptions o;
  o.output = Output::Discard;
  auto child = spawn_process({"sh", "-c", "trap '' TERM; sleep 30"}, o);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(child->has_exited());
  child->terminate(300ms);  // ignores SIGTERM: killed after the grace time
  EXPECT_TRUE(child->has_exited());
  EXPECT_NE(::kill(child->pid(), 0), 0);
}

TEST(Process, StreamedOutputArrivesLineByLineAsItComes) {
  ProcessOptions o;
  o.output = Output::Stream;
  auto child = spawn_process({"sh", "-c", "echo one; echo two >&2; sleep 1; printf last"}, o);
  using Read = ChildProcess::Read;
  const auto soon = [] { return std::chrono::steady_clock::now() + 700ms; };
  std::string line;
  ASSERT_EQ(child->read_line(line, soon()), Read::Line);
  EXPECT_EQ(line, "one\n");
  ASSERT_EQ(child->read_line(line, soon()), Read::Line);
  EXPECT_EQ(line, "two\n");
  EXPECT_EQ(child->read_line(line, std::chrono::steady_clock::now() + 100ms), Read::TimedOut);
  ASSERT_EQ(child->read_line(line, soon() + 5s), Read::Line);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(child->read_line(line, soon()), Read::Ended);
  EXPECT_TRUE(child->wait_for(5s));
  EXPECT_EQ(child->exit_code(), 0);
}

// The waiting thread hears each line as it comes, the last one without its newline too, and
// keeps nothing; standard error is in the stream.
TEST(Process, RunProcessHandsStreamedLinesOverAsTheyCome) {
  ProcessOptions o;
  o.output = Output::Stream;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> heard;
  o.on_line = [&](std::string_view line) {
    heard.emplace_back(std::string(line), std::chrono::steady_clock::now());
  };
  const auto r = run_process(
      {"sh", "-c", "echo one; echo two >&2; printf '10%%\r'; sleep 1; printf '90%%\ra\nlast'"}, o);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(heard.size(), 6u);
  EXPECT_EQ(heard[0].first, "one\n");
  EXPECT_EQ(heard[1].first, "two\n");
  EXPECT_EQ(heard[2].first, "10%\r");  // a line rewritten in place is heard as it is printed
  EXPECT_EQ(heard[3].first, "90%\r");
  EXPECT_EQ(heard[4].first, "a\n");
  EXPECT_EQ(heard[5].first, "last");
  EXPECT_GE(heard[3].second - heard[2].second, 800ms);  // not gathered until the end
}

// Another thread ends the waited child with its group; a cancel before the start ends the child
// at once; a child that succeeded before the cancel stays a success.
TEST(Process, ACancelEndsTheWaitedChildAndItsGroup) {
  test::TempDir dir;
  const auto pid_file = dir.path() / "grandchild";
  ProcessCancel cancel;
  ProcessOptions o;
  o.cancel = &cancel;
  ProcessResult r;
  const Argv parent = {"sh", "-c", "sleep 30 & echo $! > " + pid_file.string() + "; wait"};
  std::thread waiter([&] { r = run_process(parent, o); });
  ASSERT_TRUE(test::wait_until(
      [&] { return read_text_file(pid_file).value_or("").ends_with("\n"); }, 5s));
  const pid_t grandchild = std::stoi(*read_text_file(pid_file));
  cancel.cancel(SIGTERM);
  waiter.join();
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(test::wait_until([&] { return ::kill(grandchild, 0) != 0; }, 5s));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_process({"sleep", "30"}, o).cancelled);  // still cancelled: ends at once
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  cancel.reset();
  const auto done = run_process({"true"}, o);
  cancel.cancel(SIGTERM);
  EXPECT_TRUE(done.ok());
  EXPECT_FALSE(done.cancelled);
}

TEST(Process, TerminatingTheGroupEndsEveryMember) {
  ProcessOptions o;
  o.output = Output::Stream;
  auto child = spawn_process({"sh", "-c", "sleep 30 & echo $!; wait"}, o);
  std::string line;
  ASSERT_EQ(child->read_line(line, std::chrono::steady_clock::now() + 5s),
            ChildProcess::Read::Line);
  const pid_t grandchild = std::stoi(line);
  child->terminate_group(1s);
  EXPECT_TRUE(child->has_exited());
  EXPECT_TRUE(test::wait_until([&] { return ::kill(grandchild, 0) != 0; }, 5s));
}

// A child that ends with its parent is started by hand: its group must exist on return all
// the same, or a signal sent to the group at once would miss.
TEST(Process, AGroupSignalRightAfterTheStartReachesIt) {
  ProcessOptions o;
  o.output = Output::Discard;
  o.end_with_parent = true;
  for (int round = 0; round < 20; ++round) {
    auto child = spawn_process({"sleep", "30"}, o);
    child->signal_group(SIGKILL);
    EXPECT_TRUE(child->wait_for(2s)) << "round " << round;
  }
}

// One thread waits for the child while another signals it: the signal never reaches a process
// that took over the id after the reaping.
TEST(Process, OneThreadMaySignalWhileAnotherWaits) {
  ProcessOptions o;
  o.output = Output::Discard;
  for (int round = 0; round < 20; ++round) {
    auto child = spawn_process({"sh", "-c", "exit 0"}, o);
    std::thread waiter([&] { child->wait_for(5s); });
    for (int i = 0; i < 50; ++i) child->signal_group(0);
    waiter.join();
    EXPECT_TRUE(child->has_exited());
  }
}

TEST(Process, SpawnThrowsWhenTheProgramIsMissing) {
  EXPECT_THROW(spawn_process({"surely-not-a-program-here"}, {}), std::runtime_error);
}

TEST(Process, FindsProgramsOnThePathOnly) {
  test::PathSandbox sandbox;
  sandbox.write_script("tool", "#!/bin/sh\n");
  EXPECT_EQ(find_in_path("tool"), sandbox.dir() / "tool");
  EXPECT_FALSE(find_in_path("sh"));
}

}  // namespace
}  // namespace rewindo
