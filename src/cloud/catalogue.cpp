/*
 * Finds media that the remotes hold but the disk lacks and stamps it in the upload ledger, and
 * reports the remotes' space and reachability. The three CloudCatalogue requests answer an empty
 * list at once; otherwise they pass the list to spawn_, and that task asks rclone about one remote
 * after another. Results come back as notifications, a label posted to the main loop or a later
 * library refresh. Ledger merges run under the upload lock, which is taken only once a listing has
 * arrived.
 */
#include "cloud/catalogue.h"

#include <ctime>

#include "cloud/rclone.h"
#include "core/format.h"
#include "core/log.h"
#include "core/media_files.h"
#include "core/text.h"

namespace rewindo {

namespace {

// The listed item's file name: its "Name", else the last component of its "Path". Empty when
// there is none, when it would reach outside the folder, or when it holds a NUL (no file name
// does: the part before it would name another file).
std::string item_name(const Json& item) {
  if (!item.is_object()) return "";
  std::string name;
  if (const auto n = item.find("Name"); n != item.end() && n->is_string())
    name = n->get<std::string>();
  // An empty or non-string Name also falls through to here: Name "" with Path "a/Replay_1.mp4"
  // gives "Replay_1.mp4".
  if (const auto p = item.find("Path"); name.empty() && p != item.end() && p->is_string())
    name = base_name(p->get<std::string>());
  // The length 2 is explicit because a plain literal would end at the NUL, leaving only the slash
  // to be searched for.
  return name.find_first_of(std::string_view("/\0", 2)) == std::string::npos ? name : "";
}

long long item_size(const Json& item) {
  const auto s = item.find("Size");
  // With 0 for a missing size, merge_listing skips the item when the ledger already knows a
  // positive size for that name.
  if (s == item.end() || !s->is_number()) return 0;
  return s->is_number_float() ? static_cast<long long>(s->get<double>()) : s->get<long long>();
}

// The library folder a cloud file belongs to, by how its name begins (the names under which
// screenshots, saved clips and session recordings are written); null for any other name.
const fs::path* folder_for(const std::string& name, const Dirs& folders) {
  // The returned pointer refers into `folders` and is valid only while that object lives.
  if (starts_with(name, "Screenshot")) return &folders.screenshots;
  if (starts_with(name, "Replay")) return &folders.clips;
  if (starts_with(name, "Video")) return &folders.sessions;
  return nullptr;
}

bool present(const fs::path& p) {
  // The error_code overload reports a failed check as absent instead of throwing out of the merge.
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

// Returns the number of stamps added, not of files: a clip newly found at the same size on two
// remotes counts once in each call, 2 in the total of sync_listings.
int merge_listing(Json& ledger, const Json& listing, const std::string& remote, const Dirs& folders,
                  long long now) {
  if (!listing.is_array() || !ledger.is_object()) return 0;
  int added = 0;
  for (const auto& item : listing) {
    const std::string name = item_name(item);
    // Only what the grid can show: any other file would become a tile that vanishes.
    const fs::path* folder = is_media_name(name) ? folder_for(name, folders) : nullptr;
    if (!folder || present(*folder / name)) continue;
    const std::string key = file_key((*folder / name).string());
    // Looked up with find, since operator[] would insert an entry even for an item that is then
    // skipped.
    const auto known = ledger.find(key);
    const auto entry = known != ledger.end() ? ledger_entry_of(*known) : std::nullopt;
    if (entry && entry->stamp(remote)) continue;
    // Not the recording that was uploaded from here (a partial or another file of its name).
    if (entry && entry->size > 0 && entry->size != item_size(item)) continue;
    // The stamp carries the time of this sync, as the listing's own times are not read.
    write_stamp(ledger[key], remote, {now, item_size(item), 0});
    ++added;
  }
  return added;
}

int sync_listings(const std::vector<std::string>& remotes, const Dirs& folders,
                  UploadLedger& ledger, std::mutex& upload_lock) {
  int total = 0;
  for (const auto& remote : remotes) {
    const ProcessResult r = run_rclone(rclone_list_call(remote));
    const auto listing = r.ok() ? rclone_json(r, Json::array()) : std::nullopt;
    // A remote whose listing fails or cannot be parsed is passed over, and the others are still
    // merged.
    if (!listing) continue;
    const long long now = static_cast<long long>(std::time(nullptr));
    int added = 0;
    // Taken after the rclone call and released at the end of each turn, so a slow remote does not
    // hold the lock while it lists.
    std::lock_guard lock(upload_lock);
    ledger.update([&](Json& entries) {
      added = merge_listing(entries, *listing, remote, folders, now);
      return added > 0;
    });
    total += added;
  }
  return total;
}

std::string sync_message(int total) {
  return total > 0 ? std::to_string(total) + " item(ns) só na nuvem" : "nada novo na nuvem";
}

// Missing fields are left out: an answer with only used and free gives "name: … usados • …
// livres", and no answer or none of the three gives "indisponível".
std::string space_line(const std::string& remote, const std::optional<Json>& about) {
  const std::string name = remote_name(remote);
  std::vector<std::string> pieces;
  if (about && about->is_object())
    for (const auto& [field, word] :
         {std::pair{"used", " usados"}, std::pair{"total", " total"}, std::pair{"free", " livres"}})
      if (const auto v = about->find(field); v != about->end())
        pieces.push_back(human_bytes(*v) + word);
  return name + ": " + (pieces.empty() ? "indisponível" : join(pieces, " • "));
}

// Gives one line per remote in the given order, including those whose query failed.
std::vector<std::string> space_lines(const std::vector<std::string>& remotes) {
  std::vector<std::string> lines;
  for (const auto& remote : remotes) {
    const ProcessResult r = run_rclone(rclone_space_call(remote));
    lines.push_back(space_line(remote, r.ok() ? rclone_json(r, Json::object()) : std::nullopt));
  }
  return lines;
}

std::string space_label(const std::vector<std::string>& lines) {
  return lines.empty() ? "Espaço: configure um destino" : "Espaço:\n" + join(lines, "\n");
}

RemoteTest test_remotes(const std::vector<std::string>& remotes) {
  RemoteTest t;
  for (const auto& remote : remotes)
    (run_rclone(rclone_reach_call(remote)).ok() ? t.good : t.bad).push_back(remote_root(remote));
  return t;
}

CloudCatalogue::CloudCatalogue(const Config& cfg, UploadLedger& ledger, std::mutex& upload_lock,
                               MainLoop& loop, LibraryEvents& library, SpaceDisplay& display,
                               Spawn spawn)
    : cfg_(cfg),
      ledger_(ledger),
      upload_lock_(upload_lock),
      loop_(loop),
      library_(library),
      display_(display),
      spawn_(or_own_thread(std::move(spawn), "nuvem")) {}

void CloudCatalogue::sync_cloud(std::vector<std::string> enabled_remotes) {
  if (enabled_remotes.empty()) {
    notify("Nuvem", "configure um destino");
    return;
  }
  // The task uses `this` and reads the folders from cfg_ when it runs, so the catalogue must
  // outlive it.
  spawn_([this, remotes = std::move(enabled_remotes)] {
    const int total = sync_listings(remotes, dirs(cfg_), ledger_, upload_lock_);
    notify("Nuvem", sync_message(total));
    library_.refresh_library_later(loop_);
  });
}

void CloudCatalogue::update_space(std::vector<std::string> remotes) {
  if (remotes.empty()) {
    display_.show_space(space_label({}));
    return;
  }
  spawn_([this, remotes = std::move(remotes)] {
    const auto lines = space_lines(remotes);
    log("space: " + join(lines, " | "));
    // The text is built in the task, and only showing it is left to the main loop; the display
    // must still exist when the loop gets there.
    loop_.post([&display = display_, text = space_label(lines)] { display.show_space(text); });
  });
}

void CloudCatalogue::test_remote(std::vector<std::string> remotes) {
  if (remotes.empty()) {
    notify("Nuvem", "adicione um destino");
    return;
  }
  // Unlike the other two tasks, this one does not capture `this`. Mixed results send two
  // notifications, one for each group.
  spawn_([remotes = std::move(remotes)] {
    const RemoteTest t = test_remotes(remotes);
    if (!t.good.empty()) notify("Nuvem OK", join(t.good, ", "));
    if (!t.bad.empty()) notify("Falha no remoto", join(t.bad, ", "));
  });
}

}  // namespace rewindo
