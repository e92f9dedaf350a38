/*
 * Fixes the exact command lines, path rules and error texts used to drive rclone. Builder
 * functions turn paths and remotes into an RcloneCall with arguments, a timeout and a refusal
 * text; run_rclone executes it, and rclone_error or rclone_json then reads the ProcessResult. Many
 * cases compare plain values without starting a process. The others run the real rclone, a script
 * in its place, or a PATH without it, and check what comes back.
 */
#include "cloud/rclone.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.h"

namespace rewindo {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test::PathSandbox;
using test::TempDir;

// The argument vector is compared whole, so the order of the flags is part of the expectation.
struct CallCase {
  const char* use;
  RcloneCall call;
  Argv argv;
  long timeout_s;
};

TEST(RcloneCalls, ArgumentVectorsAndTimeouts) {
  // Calls about a whole remote keep just the part up to the first colon: "gdrive:Rewindo" becomes
  // "gdrive:", "od:a/b:c" becomes "od:", and "dropbox" gains the colon it lacks. The listing loses
  // its trailing slash. A limit of 512 turns into "--bwlimit 512k" ahead of the two operands;
  // without a limit the flag is left out.
  const CallCase cases[] = {
      {"upload",
       rclone_upload_call("/v/Clipes/a.mp4", "gdrive:Rewindo/a.mp4"),
       {"rclone", "copyto", "--no-traverse", "--transfers", "1", "--stats", "1s", "--use-json-log",
        "--stats-log-level", "NOTICE", "/v/Clipes/a.mp4", "gdrive:Rewindo/a.mp4"},
       3600},
      {"upload with a limit",
       rclone_upload_call("/v/Clipes/a.mp4", "gdrive:Rewindo/a.mp4.part", 512),
       {"rclone", "copyto", "--no-traverse", "--transfers", "1", "--stats", "1s", "--use-json-log",
        "--stats-log-level", "NOTICE", "--bwlimit", "512k", "/v/Clipes/a.mp4",
        "gdrive:Rewindo/a.mp4.part"},
       3600},
      {"move into place",
       rclone_move_call("gdrive:R/a.mp4.part", "gdrive:R/a.mp4"),
       {"rclone", "moveto", "gdrive:R/a.mp4.part", "gdrive:R/a.mp4"},
       600},
      {"features",
       rclone_features_call("gdrive:Rewindo"),
       {"rclone", "backend", "features", "gdrive:"},
       60},
      {"listing",
       rclone_list_call("gdrive:Rewindo/"),
       {"rclone", "lsjson", "gdrive:Rewindo", "--files-only"},
       180},
      {"space", rclone_space_call("gdrive:Rewindo"), {"rclone", "about", "gdrive:", "--json"}, 60},
      {"space without colon",
       rclone_space_call("dropbox"),
       {"rclone", "about", "dropbox:", "--json"},
       60},
      {"reachability", rclone_reach_call("od:a/b:c"), {"rclone", "lsd", "od:"}, 45},
      {"file id",
       rclone_file_id_call("gdrive:R/a.mp4"),
       {"rclone", "lsjson", "gdrive:R/a.mp4"},
       60},
      {"share link", rclone_link_call("gdrive:R/a.mp4"), {"rclone", "link", "gdrive:R/a.mp4"}, 120},
      {"revoke",
       rclone_unlink_call("gdrive:R/a.mp4"),
       {"rclone", "link", "--unlink", "gdrive:R/a.mp4"},
       120},
      {"download",
       rclone_download_call("gdrive:R/a.mp4", "/v/Clipes/a.mp4"),
       {"rclone", "copyto", "gdrive:R/a.mp4", "/v/Clipes/a.mp4"},
       3600},
      {"delete",
       rclone_delete_call("gdrive:R/a.mp4"),
       {"rclone", "deletefile", "gdrive:R/a.mp4"},
       180},
      {"remote types", rclone_config_dump_call(), {"rclone", "config", "dump"}, 30},
      {"authorization",
       rclone_authorize_call("drive"),
       {"rclone", "authorize", "drive", "--auth-no-open-browser"},
       600},
      {"remote control",
       rclone_rc_server_call(),
       {"rclone", "rcd", "--rc-addr", "127.0.0.1:0"},
       60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use);
    EXPECT_EQ(c.call.argv, c.argv);
    EXPECT_EQ(c.call.timeout, seconds(c.timeout_s));
    // An empty refusal text is what marks a call as fit to run.
    EXPECT_EQ(c.call.refused, "");
  }
}

TEST(RcloneCalls, RemoteStrings) {
  // Outer blanks go first, then all trailing slashes, so joining a file name later gives exactly
  // one slash.
  EXPECT_EQ(remote_folder("  gdrive:Rewindo/// "), "gdrive:Rewindo");
  EXPECT_EQ(remote_name("gdrive:Rewindo:x"), "gdrive");
  EXPECT_EQ(remote_root("gdrive:Rewindo"), "gdrive:");
  EXPECT_EQ(remote_root("nocolon"), "nocolon:");
  // The staged name stays in the same folder and only gains ".part", so the later move is a plain
  // rename of the destination.
  EXPECT_EQ(staged_cloud_path("gdrive:Rewindo/Replay_1.mp4"), "gdrive:Rewindo/Replay_1.mp4.part");
  // Only the file name of the local path survives; its folders are not repeated in the cloud.
  EXPECT_EQ(cloud_path("gdrive:Rewindo/", "/home/u/Videos/Clipes/Replay_1.mp4"),
            "gdrive:Rewindo/Replay_1.mp4");
}

// A value that would read as an rclone option is never passed to rclone.
TEST(RcloneCalls, OperandThatLooksLikeAnOptionIsRefused) {
  TempDir dir;
  PathSandbox sandbox;
  // The script creates this file whenever it runs, so its absence at the end proves that no
  // process was started.
  const fs::path ran = dir.path() / "ran";
  sandbox.write_script("rclone", "#!/bin/sh\ntouch '" + ran.string() + "'\n");

  // The colon makes this value look like a remote path as well, yet the leading dash decides.
  const RcloneCall c = rclone_delete_call("--config=/tmp/evil:x");
  EXPECT_NE(c.refused, "");
  // A refused call still yields an ordinary result, with started false and a message of its own,
  // so callers need no separate path for it.
  const ProcessResult r = run_rclone(c);
  EXPECT_FALSE(r.started);
  EXPECT_NE(rclone_error(r, "falha"), "falha");
  EXPECT_FALSE(rclone_upload("/v/a.mp4", "-x:R", dir.path() / "rclone.log").started);
  EXPECT_FALSE(fs::exists(ran));
}

// Local files in a relative base folder: a name beginning with "-" is not refused as an option
// and one with a colon is not taken for a remote; the real rclone copies both there and back.
TEST(RcloneCalls, RelativeLocalFilesAreUnambiguous) {
  TempDir dir;
  // Relative names below resolve against this folder. Being declared after dir, it is destroyed
  // first.
  const test::WorkingDir in_dir(dir.path());
  const fs::path cloud = dir.path() / "cloud";
  fs::create_directories(cloud);
  for (const std::string name : {"-x.mp4", "a:b.mp4"}) {
    SCOPED_TRACE(name);
    std::ofstream(name) << "clip " << name;
    const RcloneCall upload = rclone_upload_call(name, (cloud / name).string());
    EXPECT_EQ(upload.refused, "");
    // The source stands second to last, before the destination. With "./" in front, "-x.mp4" no
    // longer begins with a dash and "a:b.mp4" has a slash before its colon, so rclone reads both
    // as local.
    EXPECT_EQ(upload.argv[upload.argv.size() - 2], "./" + name);
    ASSERT_TRUE(rclone_upload(name, cloud.string(), dir.path() / "rclone.log").ok());
    EXPECT_TRUE(fs::exists(cloud / name));

    // Without this removal the content check below would pass on the original file even if the
    // download did nothing.
    fs::remove(name);
    const ProcessResult r = run_rclone(rclone_download_call((cloud / name).string(), name));
    EXPECT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(test::read_lines(name), std::vector<std::string>{"clip " + name});
  }
}

TEST(RcloneErrors, TextRule) {
  struct Case {
    const char *err, *out, *expected;
  };
  // Standard output is used only when the error stream is completely empty. A stream holding just
  // " \n" is not empty, so "ignored" stays unused and the fallback word is returned.
  const Case cases[] = {
      {"  boom \n", "ignored", "boom"},
      {"", " listed \n", "listed"},
      {" \n", "ignored", "erro"},  // a blank error stream: the fallback word stands in
      {"", "", "erro"},
      // rclone's log: its last line, not all of it.
      {"2024/05/01 10:00:00 NOTICE: x: retrying\n2024/05/01 10:00:01 ERROR : x: Failed to copy: "
       "quota exceeded  \n\n",
       "", "2024/05/01 10:00:01 ERROR : x: Failed to copy: quota exceeded"},
  };
  ProcessResult r;
  r.started = true;
  r.exit_code = 1;
  for (const auto& c : cases) {
    r.err = c.err;
    r.out = c.out;
    EXPECT_EQ(rclone_error(r, "erro"), c.expected) << c.err << "|" << c.out;
  }

  // Only the last 200 characters, counted as characters, not bytes.
  r.err = "x" + std::string(300, 'a') + std::string(150, 'b') + "ção";
  const std::string text = rclone_error(r, "erro");
  EXPECT_EQ(text, std::string(47, 'a') + std::string(150, 'b') + "ção");

  ProcessResult not_started;
  not_started.error = "rclone: programa não encontrado";
  EXPECT_EQ(rclone_error(not_started, "falha"), "rclone: programa não encontrado");
  // The copy keeps the long error stream from above, so this also shows that the result's own
  // error text wins over rclone's output.
  ProcessResult timed_out = r;
  timed_out.timed_out = true;
  timed_out.error = "rclone: tempo esgotado após 60 s";
  EXPECT_EQ(rclone_error(timed_out, "falha"), "rclone: tempo esgotado após 60 s");
  ProcessResult killed = r;  // its log's last line says nothing about the end
  killed.signal = 9;
  killed.error = "rclone: encerrado pelo sinal 9";
  EXPECT_EQ(rclone_error(killed, "falha"), "rclone: encerrado pelo sinal 9");
}

TEST(RcloneJson, EmptyOutputAndGarbage) {
  ProcessResult r;
  r.out = " \n";
  // Blank output returns the caller's default, while unreadable output returns nothing, so an
  // empty answer and a broken one stay distinct.
  EXPECT_EQ(rclone_json(r, Json::array()), Json::array());
  r.out = "not json";
  EXPECT_FALSE(rclone_json(r, Json::object()));
  r.out = R"({"free": 5})";
  EXPECT_EQ(rclone_json(r, Json::object())->at("free"), 5);
}

// The real rclone, with a configuration of the test's own.
TEST(RcloneRun, RealConfigDumpAndMissingProgram) {
  TempDir dir;
  std::ofstream(dir.path() / "rclone.conf") << "[loc]\ntype = alias\nremote = /tmp\n";
  ::setenv("RCLONE_CONFIG", (dir.path() / "rclone.conf").c_str(), 1);
  {
    // Here the PATH offers the real rclone through a link. The block ends before the next sandbox
    // is made, so the two never overlap.
    PathSandbox sandbox;
    sandbox.link_real("rclone");
    EXPECT_TRUE(rclone_ok());
    const ProcessResult r = run_rclone(rclone_config_dump_call());
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(rclone_json(r, Json::object())->at("loc").at("type"), "alias");
  }
  // With nothing in this sandbox, the same call fails to start and the result carries a reason
  // other than the fallback.
  PathSandbox empty;
  EXPECT_FALSE(rclone_ok());
  const ProcessResult r = run_rclone(rclone_config_dump_call());
  EXPECT_FALSE(r.started);
  EXPECT_NE(rclone_error(r, "erro"), "erro");
}

}  // namespace
}  // namespace rewindo
