/*
 * Checks the settings from the raw JSON file up to a failed change in the panel. load_cfg_values
 * fills gaps and wrong types with defaults, save_cfg_values writes a pinned layout with private
 * permissions, and Config gives typed reads that are narrowed once more. On top of these come the
 * library folders, the extra hotkeys and the cloud destinations. The last fixture runs
 * apply_settings_change through failures at different steps and compares memory with the file
 * after each one.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/paths.h"
#include "core/text.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and a path that does not exist until write or a save creates it.
// The path is built from the folder, so the folder has to be declared first.
class ConfigFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path file = dir.path() / "config.json";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next load; each call replaces the earlier content.
  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  // Dereferences the optional directly, so the file must already exist.
  std::string read() { return *read_text_file(file); }
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
  const Json cfg = load_cfg_values(file);
  EXPECT_EQ(cfg, defaults());
  EXPECT_EQ(cfg["base_dir"], (paths().home / "Videos" / "Rewindo").string());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ConfigFile, LegacyRemoteBecomesOneDefaultDestination) {
  write(R"({"cloud_remote": " gdrive:Rewindo "})");
  const Json cfg = load_cfg_values(file);
  ASSERT_EQ(cfg["targets"].size(), 1u);
  // The new destination gets the trimmed remote, while the old key keeps its spaces as stored.
  EXPECT_EQ(cfg["targets"][0].dump(),
            R"({"remote":"gdrive:Rewindo","enabled":true,"default":true})");
  EXPECT_EQ(cfg["cloud_remote"], " gdrive:Rewindo ");
}

TEST_F(ConfigFile, StoredTargetsWinOverLegacyRemote) {
  write(R"({"cloud_remote": "old:x", "targets": [{"remote": "new:y"}]})");
  EXPECT_EQ(load_cfg_values(file)["targets"].dump(), R"([{"remote":"new:y"}])");
}

TEST_F(ConfigFile, UnknownKeysSurviveAfterTheKnownOnes) {
  write(R"({"zeta": 1, "buffer": 45, "alpha": {"x": [1]}})");
  const Json cfg = load_cfg_values(file);
  // Saving and loading again shows that the key order survives the file, not just the first read.
  save_cfg_values(cfg, file);
  const Json again = load_cfg_values(file);
  std::vector<std::string> keys;
  for (const auto& [k, v] : again.items()) keys.push_back(k);
  ASSERT_EQ(keys.size(), defaults().size() + 2);
  // This is the last default key, so the two unknown ones must follow it in their file order. A
  // default added after it changes this check and the pinned layout below.
  EXPECT_EQ(keys[keys.size() - 3], "extra_hotkeys");
  EXPECT_EQ(keys[keys.size() - 2], "zeta");
  EXPECT_EQ(keys.back(), "alpha");
  EXPECT_EQ(again["buffer"], 45);
}

TEST_F(ConfigFile, WrongTypesReadAsTheKeysDefaults) {
  // Only the JSON type is judged at this level: 90 and 12.5 are numbers and stay, although a typed
  // read later narrows them to what the panel offers.
  write(R"({"buffer": "lots", "fps": 90, "audio": "yes", "targets": null, "rules": [],
            "codec": 5, "bitrate_mbps": 12.5})");
  const Json cfg = load_cfg_values(file);
  EXPECT_EQ(cfg["buffer"], 30);
  EXPECT_EQ(cfg["fps"], 90);  // a number, even one the panel does not offer
  EXPECT_EQ(cfg["audio"], true);
  EXPECT_EQ(cfg["targets"], Json::array());
  EXPECT_EQ(cfg["rules"], Json::object());
  EXPECT_EQ(cfg["codec"], "h264");
  EXPECT_EQ(cfg["bitrate_mbps"], 12.5);
}

TEST_F(ConfigFile, BrokenOrNonObjectFilesReadAsDefaults) {
  // A syntax error, an array, a plain string and an empty file: none yields an object, so the
  // defaults stand in as a whole.
  for (const char* text : {"{not json", "[1,2]", "\"text\"", ""}) {
    write(text);
    EXPECT_EQ(load_cfg_values(file), defaults()) << text;
  }
}

TEST_F(ConfigFile, LayoutIsExact) {
  Json cfg = Json::object();
  cfg["base_dir"] = "/home/joão/Vídeos 🎮";
  cfg["targets"] = Json::array();
  cfg["rules"] = Json::object();
  cfg["list"] = Json::array({1, "a"});
  save_cfg_values(cfg, file);
  // Two-space indent, no final line break, empty containers on one line, and non-ASCII text as
  // escapes. The emoji lies beyond four hex digits, so it takes a surrogate pair.
  EXPECT_EQ(read(),
            "{\n"
            "  \"base_dir\": \"/home/jo\\u00e3o/V\\u00eddeos \\ud83c\\udfae\",\n"
            "  \"targets\": [],\n"
            "  \"rules\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"a\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(load_cfg_values(file)["base_dir"], "/home/joão/Vídeos 🎮");
}

TEST_F(ConfigFile, DefaultsAreWrittenWithTheirNamesInTheirOrder) {
  save_cfg_values(defaults(), file);
  std::string expected = R"({
  "buffer": 30,
  "fps": 60,
  "codec": "h264",
  "bitrate_mbps": 20,
  "monitor": "",
  "audio": true,
  "mic": false,
  "mic_separate": false,
  "base_dir": @,
  "auto_replay": true,
  "auto_session": false,
  "name_by_game": false,
  "library_limit_gb": 0,
  "cloud_enabled": false,
  "cloud_remote": "",
  "cloud_clips": true,
  "cloud_sessions": true,
  "cloud_screens": false,
  "cloud_delete": false,
  "cloud_copy_link": false,
  "cloud_pause_in_games": false,
  "cloud_bwlimit_kbps": 0,
  "targets": [],
  "rules": {},
  "extra_hotkeys": []
})";
  // base_dir depends on the home folder, so a marker holds its place; dump_json supplies the
  // quotes and escapes exactly as the file would have them.
  expected.replace(expected.find('@'), 1,
                   dump_json(Json((paths().home / "Videos" / "Rewindo").string())));
  EXPECT_EQ(read(), expected);
}

// The folders it makes and the file are the user's alone, whatever the umask lets through.
TEST_F(ConfigFile, SaveCreatesPrivateFoldersAndLeavesNoTemporaryFile) {
  // This mask would let folders through as 755 and files as 644, so the owner-only modes checked
  // below must come from the save itself. The mask belongs to the whole process and is put back
  // before any check can end the test.
  const mode_t umask_before = ::umask(022);
  const fs::path nested = dir.path() / "a" / "b" / "config.json";
  save_cfg_values(defaults(), nested);
  ::umask(umask_before);
  EXPECT_TRUE(fs::exists(nested));
  // One entry means config.json alone, with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator()),
            1);
  // Both levels are checked because the save has to create both.
  for (const fs::path& folder : {dir.path() / "a", dir.path() / "a" / "b"})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigFile, SaveIntoAnUnwritablePlaceThrows) {
  write("x");
  // A regular file stands where a folder is needed, which fails even for a user who may write
  // anywhere.
  EXPECT_THROW(save_cfg_values(defaults(), file / "inside-a-file.json"), std::exception);
}

TEST(Dirs, CreatesTheLibraryAndReturnsTheSameFoldersTwice) {
  test::TempDir dir;
  Config cfg;
  cfg.set(keys::BASE_DIR, (dir.path() / "lib").string());
  const Dirs first = dirs(cfg);
  // The second call finds the folders already there and must accept them.
  const Dirs second = dirs(cfg);
  EXPECT_EQ(first.clips, dir.path() / "lib" / "Clipes");
  EXPECT_EQ(first.sessions, dir.path() / "lib" / "Sessoes");
  EXPECT_EQ(first.screenshots, dir.path() / "lib" / "Screenshots");
  EXPECT_EQ(second.base, first.base);
  // The thumbnail folder is created by the same call although it does not depend on the base
  // folder set here.
  for (const auto& d : {first.clips, first.sessions, first.screenshots, paths().thumbs})
    EXPECT_TRUE(fs::is_directory(d)) << d;
}

TEST(Dirs, AFolderThatCannotBeMadeThrows) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  Config cfg;
  cfg.set(keys::BASE_DIR, (dir.path() / "file").string());
  EXPECT_THROW(dirs(cfg), fs::filesystem_error);
}

// The whole-number settings read as the panel can show them, whatever the file holds.
TEST(ConfigAccess, NumbersReadWithinThePanelsOffer) {
  // Fractions are cut, not rounded: 7.9 reads as 7. Buffer, bitrate and library limit are then
  // held to 5 to 600, 5 to 80 and 0 to 100000. The frame rate works differently: a value not on
  // offer, such as 90 or 1000, gives 60 and not the nearest end. The huge values matter because
  // converting a floating-point number outside the integer's range is undefined in C++, so the
  // limits have to apply before the conversion.
  struct Case {
    Key<long long> key;
    Json stored;
    long long read;
  } const cases[] = {
      {keys::BUFFER, 100000, 600},
      {keys::BUFFER, 3, 5},
      {keys::BUFFER, 7.9, 7},
      {keys::BUFFER, 45, 45},
      {keys::BITRATE_MBPS, -5, 5},
      {keys::BITRATE_MBPS, 1000, 80},
      {keys::BITRATE_MBPS, 12.7, 12},
      {keys::FPS, 1000, 60},
      {keys::FPS, 90, 60},
      {keys::FPS, 144, 144},
      {keys::FPS, 30.5, 30},
      {keys::LIBRARY_LIMIT_GB, -1, 0},
      {keys::LIBRARY_LIMIT_GB, 250, 250},
      // Beyond what a whole number holds: the nearest end of the offer.
      {keys::BUFFER, 8.4e21, 600},
      {keys::BUFFER, -8.4e21, 5},
      {keys::BUFFER, 18446744073709551615ull, 600},
      {keys::LIBRARY_LIMIT_GB, 9.3e18, 100000},
  };
  for (const auto& c : cases) {
    Config cfg;
    // Stores the JSON as it is, since the key's own type could not carry values such as 7.9 or
    // 8.4e21.
    test::store_raw(cfg, c.key, c.stored);
    EXPECT_EQ(cfg.get(c.key), c.read) << c.key.name << " " << c.stored.dump();
  }
}

// A hand-edited file: the well-formed extra keys are read (a whole number of seconds written
// with a fraction too), every other entry is left out, each as one line.
TEST_F(ConfigFile, ExtraHotkeysKeepTheWellFormedRowsOnly) {
  // Seconds must be a whole number from 1 to 600, whichever way it is written: 10.0 and 6e2 pass,
  // while 2.5 and the string "10" do not. The key must be a string that is not empty.
  write(R"({"extra_hotkeys": [
    {"key": " shift + F8 ", "seconds": 10},
    {"key": "alt + F8", "seconds": 600, "note": "kept"},
    {"key": "F11", "seconds": 10.0}, {"key": "F12", "seconds": 6e2},
    {"key": "F10", "seconds": 0}, {"key": "F10", "seconds": 601}, {"key": "F10", "seconds": 2.5},
    {"key": "F10", "seconds": 1e300},
    {"key": "F10", "seconds": "10"}, {"key": "", "seconds": 10}, {"key": 10, "seconds": 10},
    {"seconds": 10}, {"key": "F10"}, "F10", 10, null, [], {"key": "a\nb", "seconds": -1}
  ]})");
  const Config cfg(load_cfg_values(file));
  const StoredHotkeys stored = extra_hotkeys(cfg);
  EXPECT_EQ(stored.rows, (std::vector<ExtraHotkey>{
                             {"shift + F8", 10}, {"alt + F8", 600}, {"F11", 10}, {"F12", 600}}));
  // Writing back gives the trimmed key and plain integers; members the row type does not hold,
  // such as "note", are gone.
  EXPECT_EQ(extra_hotkeys_json(stored.rows).dump(),
            R"([{"key":"shift + F8","seconds":10},{"key":"alt + F8","seconds":600},)"
            R"({"key":"F11","seconds":10},{"key":"F12","seconds":600}])");
  // Entries left out are listed in file order as compact JSON, which keeps the line break in
  // "a\nb" escaped and so each entry on one line.
  EXPECT_EQ(stored.left_out,
            (std::vector<std::string>{
                R"({"key":"F10","seconds":0})", R"({"key":"F10","seconds":601})",
                R"({"key":"F10","seconds":2.5})", R"({"key":"F10","seconds":1e+300})",
                R"({"key":"F10","seconds":"10"})", R"({"key":"","seconds":10})",
                R"({"key":10,"seconds":10})", R"({"seconds":10})", R"({"key":"F10"})", R"("F10")",
                "10", "null", "[]", R"({"key":"a\nb","seconds":-1})"}));

  // An object where a list belongs has the wrong type, so loading replaces it with the default
  // empty list.
  write(R"({"extra_hotkeys": {"key": "F10", "seconds": 10}})");
  EXPECT_TRUE(extra_hotkeys(Config(load_cfg_values(file))).rows.empty());
}

// A destination's layout: the pinned bytes read and written back, hand-edited entries read
// with their flags' defaults or not at all.
TEST(TargetLayout, ReadsAndWritesOneDestination) {
  const std::string pinned = R"({"remote":"gdrive:Rewindo","enabled":true,"default":true})";
  const auto target = target_of(Json::parse(pinned));
  // Stops the test before the dereferences below if nothing was read.
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (Target{"gdrive:Rewindo", true, true}));
  EXPECT_EQ(target_json(*target).dump(), pinned);

  struct Case {
    const char* stored;
    std::optional<Target> read;
  };
  // The remote decides whether there is a destination at all: blank, missing or not a string gives
  // none. The flags are more lenient, so "no" and 1 are not booleans and read as their defaults.
  const Case cases[] = {
      {R"({"remote": " a:X ", "enabled": "no", "default": 1, "note": 2})", Target{"a:X"}},
      {R"({"remote": "a:X", "enabled": false, "default": true})", Target{"a:X", false, true}},
      {R"({"remote": " "})", std::nullopt},
      {R"({"remote": 42})", std::nullopt},
      {R"({"enabled": true})", std::nullopt},
      {R"("a:X")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(target_of(Json::parse(c.stored)), c.read) << c.stored;
}

TEST(ConfigAccess, TypedReadsFallBackOnWrongTypes) {
  Config cfg;
  test::store_raw(cfg, keys::BUFFER, "x");
  // Cut to 120, which is a rate on offer, so it is not replaced by the default.
  test::store_raw(cfg, keys::FPS, 120.9);
  test::store_raw(cfg, keys::AUDIO, Json());
  EXPECT_EQ(cfg.get(keys::BUFFER), 30);
  EXPECT_EQ(cfg.get(keys::FPS), 120);
  EXPECT_EQ(cfg.get(keys::AUDIO), true);
  EXPECT_EQ(cfg.get(keys::CODEC), "h264");
  // A map without the key at all reads the default from the one table.
  const Config bare(Json::object());
  EXPECT_EQ(bare.get(keys::BITRATE_MBPS), 20);
  EXPECT_EQ(bare.get(keys::MIC), false);
  EXPECT_EQ(bare.get(keys::RULES), Json::object());
  EXPECT_EQ(codec_label("hevc"), "H.265 (HEVC)");
  // A codec without a label of its own is shown by its stored name.
  EXPECT_EQ(codec_label("av1"), "av1");
}

}  // namespace
}  // namespace rewindo

namespace rewindo {
namespace {

TEST(CacheDir, IsCreatedPrivate) {
  // Removed first, so the permissions checked are those of a folder that ensure_cache_dir made
  // itself.
  std::filesystem::remove_all(paths().cache);
  ensure_cache_dir();
  ensure_cache_dir();  // an existing folder is fine
  EXPECT_EQ(std::filesystem::status(paths().cache).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(CacheDir, AnOpenFolderIsClosed) {
  std::filesystem::create_directories(paths().cache);
  // Opened to everyone on purpose: the call must tighten a folder it finds, not just create a new
  // one correctly.
  std::filesystem::permissions(paths().cache, std::filesystem::perms::all);
  ensure_cache_dir();
  EXPECT_EQ(std::filesystem::status(paths().cache).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace rewindo

namespace rewindo {
namespace {

// After a failed apply the settings in memory, the file and the error text agree on what
// happened.
class ApplySettings : public ::testing::Test {
 protected:
  // Memory and file start out equal, which the tests rely on when they compare the two after a
  // change.
  ApplySettings() {
    cfg.set(keys::BASE_DIR, (dir.path() / "old").string());
    save_cfg_values(cfg.snapshot(), file);
  }
  // The folder is captured by value because the edit runs after this function has returned. It
  // changes two settings, so a rollback has to undo both, including the buffer length that is
  // valid by itself.
  static SettingsEdit changes(const std::string& base_dir) {
    return [base_dir](Config& c) {
      c.set(keys::BUFFER, 45);
      c.set(keys::BASE_DIR, base_dir);
    };
  }
  test::TempDir dir;
  // Kept in a subfolder of its own so that a test can swap that whole folder for a file.
  fs::path file = dir.path() / "cfg" / "config.json";
  Config cfg;
};

TEST_F(ApplySettings, CreatesTheFoldersThenSaves) {
  const std::string base = (dir.path() / "new").string();
  EXPECT_EQ(apply_settings_change(cfg, changes(base), file), std::nullopt);
  EXPECT_EQ(cfg.get(keys::BUFFER), 45);
  // The saved file must hold the whole set of settings, not just the two that changed.
  EXPECT_EQ(load_cfg_values(file), cfg.snapshot());
  EXPECT_TRUE(fs::is_directory(fs::path(base) / "Screenshots"));
}

TEST_F(ApplySettings, AFailedStepLeavesMemoryAsTheFileHoldsAndSaysWhichStepFailed) {
  // A regular file that the first case uses as a parent folder, so creating the library below it
  // fails.
  std::ofstream(dir.path() / "a-file") << "x";
  struct Case {
    const char* name;
    std::string base_dir;
    bool break_the_file;
    std::string error_starts;
  };
  // Each case fails at a different step. The folders come before the save, so in the second case
  // they can be made and the settings must still go back. The bad name is caught before any folder
  // is made, and its expected text stops just before the invalid byte.
  const Case cases[] = {
      {"folders", (dir.path() / "a-file" / "lib").string(), false, "falha ao criar as pastas: "},
      {"settings file", (dir.path() / "new").string(), true, "falha ao salvar configurações: "},
      {"not UTF-8", (dir.path() / "caf\xe9").string(), false,
       "nome inválido (não é UTF-8): " + (dir.path() / "caf").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json before = cfg.snapshot();
    // Moves the settings folder aside and puts a plain file in its place, so the save has nowhere
    // to write.
    if (c.break_the_file) fs::rename(file.parent_path(), dir.path() / "saved");
    if (c.break_the_file) std::ofstream(file.parent_path()) << "not a folder";
    const auto error = apply_settings_change(cfg, changes(c.base_dir), file);
    ASSERT_TRUE(error);
    // Compares the beginning only, as the rest of the message depends on the failure.
    EXPECT_EQ(error->rfind(c.error_starts, 0), 0u) << *error;
    EXPECT_EQ(cfg.snapshot(), before);
    if (c.break_the_file) {
      // The real folder goes back before the file is compared with memory, and so that the next
      // case starts from a working one.
      fs::remove(file.parent_path());
      fs::rename(dir.path() / "saved", file.parent_path());
    }
    EXPECT_EQ(load_cfg_values(file), cfg.snapshot());
  }
  // The path with the invalid byte must not have been created on the way to the refusal.
  EXPECT_FALSE(fs::exists(dir.path() / "caf\xe9"));
}

TEST(Utf8, ValidityOfNames) {
  // A lone 0xe9 or 0xc3 starts a sequence that never continues, and the three bytes from 0xed
  // encode a surrogate, which UTF-8 forbids. The empty text and a four-byte emoji are valid.
  const std::pair<std::string, bool> cases[] = {
      {"/home/ana/Vídeos", true}, {"", true},
      {"caf\xe9", false},         {"\xc3", false},
      {"\xed\xa0\x80", false},    {"\xf0\x9f\x8e\xae jogo", true},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

}  // namespace
}  // namespace rewindo
