// Extra clip keys through the real program: the real xbindkeys binds the rows of the settings
// file, a press of one through xdotool saves a clip of its length (real ffmpeg and ffprobe over
// the recorder double's media), and a refused row never reaches the daemon's file.
#include <gtest/gtest.h>

#include <set>

#include "control/hotkeys.h"
#include "e2e/app_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

class ExtraKeysAppTest : public AppTest {
 protected:
  ExtraKeysAppTest() {
    ::unsetenv("NO_AT_BRIDGE");  // key presses, as on a desktop
    sandbox.link_real("ffprobe");
    doubles.knobs({{"replay_seconds", 14}});
    Json cfg = saved();
    cfg["extra_hotkeys"] = Json::parse(R"([
      {"key": "shift + F8", "seconds": 10},
      {"key": "shift + NoSuchKey", "seconds": 5},
      {"key": "Shift + f8", "seconds": 3},
      {"key": "F9", "seconds": 3},
      {"key": "control + F8", "seconds": 0}
    ])");
    write_settings(cfg);
  }

  double seconds_of(const fs::path& video) const {
    const ProcessResult r =
        tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
              "stream=duration", "-of", "csv=p=0", video.string()});
    return r.ok() ? std::stod(r.out) : -1;
  }

  std::set<fs::path> clips() const {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(library() / "Clipes"))
      found.insert(entry.path());
    return found;
  }
};

TEST_F(ExtraKeysAppTest, AnExtraKeySavesAClipOfItsLength) {
  start_app();
  ASSERT_TRUE(wait_until([] { return fs::exists(paths().xbindkeysrc); }, 10s));
  const std::string exe = read_text_file(paths().xbindkeysrc)->substr(1);
  EXPECT_EQ(read_text_file(paths().xbindkeysrc),
            hotkeys_config(exe.substr(0, exe.find(" --action")), {{"shift + F8", 10}}));
  const std::string log = read_text_file(paths().app_log).value_or("");
  for (const char* line :
       {R"(extra hot key left out: {"key":"control + F8","seconds":0})",
        "extra hot key refused: Atalho 2 (shift + NoSuchKey): tecla desconhecida",
        "extra hot key refused: Atalho 3 (Shift + f8): tecla desconhecida",
        "extra hot key refused: Atalho 4 (F9): tecla já usada"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  std::this_thread::sleep_for(1s);  // the daemon grabs its keys
  tool({"xdotool", "key", "F8"});   // nothing runs yet: this starts the recorder
  ASSERT_TRUE(wait_notified("Falha ao salvar clipe",
                            "replay reiniciado; tente de novo em alguns segundos"));
  tool({"xdotool", "key", "shift+F8"});
  ASSERT_TRUE(wait_until([&] { return clips().size() == 1; }, 30s));
  const fs::path clip = *clips().begin();
  ASSERT_TRUE(wait_notified("Clipe salvo", clip.filename().string()));
  EXPECT_NEAR(seconds_of(clip), 10, 0.2);
  const auto requests = recorder_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "save-replay"), 1);
}

}  // namespace
}  // namespace rewindo::test
