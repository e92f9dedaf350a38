/*
 * Carries out the cloud actions on recordings: view, share, revoke, download and delete. The
 * requests settle the destination on the caller's thread (the one given, else the first stamped in
 * the ledger, else the first default) and pass the rclone work to a worker started through spawn_.
 * Workers report through notify() and post window updates to the main loop. They hold `this`, so
 * the object must outlive them. mutex_ guards the two things workers remember together: the remote
 * types and the destinations known to give no links.
 */
#include "cloud/item_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "cloud/rclone.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace rewindo {

namespace {

constexpr DeleteModeWords MODE_WORDS[] = {
    {DeleteMode::Local, "local", "Apagar local", "Apagar só local", "local"},
    {DeleteMode::Both, "both", "Apagar local e na nuvem", "Apagar local e nuvem", "local e nuvem"},
    {DeleteMode::Remote, "remote", "Apagar só na nuvem", "Apagar só na nuvem", "nuvem"},
};

constexpr size_t LINK_LOG_CHARS = 60;

// A step of a worker that failed, with the text its notification shows.
struct ActionFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "{name} ({destination})"
std::string name_at(const std::string& path, const std::string& destination) {
  return base_name(path) + " (" + destination + ")";
}

// The id of the listed file: "ID" of the listing's first item.
std::string drive_file_id(const std::string& cloud) {
  // Each way of failing throws with its own text, which view_worker() catches and shows: rclone
  // failed, its output is not JSON, or the first item has no usable id.
  const ProcessResult r = run_rclone(rclone_file_id_call(cloud));
  if (!r.ok()) throw ActionFailed(rclone_error(r, "erro"));
  const auto listing = rclone_json(r, Json::array());
  if (!listing) throw ActionFailed("resposta ilegível do rclone");
  auto id = first_listed_id(*listing);
  if (!id) throw ActionFailed("ID não encontrado");
  return std::move(*id);
}

// Deletes the local file when there is one; the system's error text when that fails. A folder is
// never removed.
std::optional<std::string> remove_local(const std::string& path) {
  // A file that is already gone counts as deleted, so repeating a deletion does not fail here.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return std::error_code(errno, std::system_category()).message();
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // This follows links, so a dangling link counts as absent, unlike in name_taken(). A path that
  // cannot be examined counts as absent too.
  return fs::exists(path, ec);
}

constexpr const char* ALREADY_LOCAL = "já existe localmente";

// Anything under the name, a dangling link included.
bool name_taken(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Gives the finished copy its name unless a file took that name meanwhile; the error text
// otherwise.
std::optional<std::string> move_into_place(const fs::path& from, const fs::path& to) {
  // The check and the rename are one step in the kernel, so a file that appears at the last moment
  // is not overwritten. A separate check before a plain rename would leave a gap between the two.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return std::nullopt;
  // A file system without that flag (NFS): a hard link is just as exclusive.
  if (errno == EINVAL && ::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return std::nullopt;
  }
  // errno comes from whichever call failed last: the rename, or the link when that was tried. Both
  // report a taken name as EEXIST.
  if (errno == EEXIST) return ALREADY_LOCAL;
  return std::error_code(errno, std::system_category()).message();
}

}  // namespace

// Every DeleteMode needs a row in MODE_WORDS, because the search result is dereferenced directly.
// A new mode must be added to the table together with the enum.
const DeleteModeWords& words(DeleteMode mode) {
  return *std::find_if(std::begin(MODE_WORDS), std::end(MODE_WORDS),
                       [&](const DeleteModeWords& w) { return w.mode == mode; });
}

std::optional<DeleteMode> parse_delete_mode(std::string_view text) {
  for (const auto& w : MODE_WORDS)
    if (text == w.text) return w.mode;
  return std::nullopt;
}

std::optional<std::string> first_listed_id(const Json& listing) {
  if (!listing.is_array() || listing.empty() || !listing.front().is_object()) return std::nullopt;
  const auto id = listing.front().find("ID");
  if (id == listing.front().end() || !id->is_string()) return std::nullopt;
  const std::string& text = id->get_ref<const std::string&>();
  // The id becomes part of an address handed to xdg-open, so only letters, digits, "-" and "_"
  // pass: "1a_B-9" is accepted, "a/b" or "a?b" gives nothing.
  const auto id_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  if (text.empty() || !std::all_of(text.begin(), text.end(), id_char)) return std::nullopt;
  return text;
}

std::string drive_view_url(const std::string& id) {
  return std::string(REWINDO_DRIVE_VIEWER) + "/file/d/" + id + "/view";
}

std::optional<std::string> link_from_output(const std::string& out) {
  const std::string link = last_line(out);
  return link.empty() ? std::nullopt : std::optional(link);
}

std::string link_log_line(const std::string& name, const std::string& link) {
  // The dots are added whatever the length: a link of 80 characters is cut to 60, one of 40 is
  // logged whole, and both end in "...".
  return "share link " + name + ": " + link.substr(0, LINK_LOG_CHARS) + "...";
}

// refused() uses this to stop view, link, unlink and download requests before a cloud path is
// built from a name that is empty, "." or "..".
bool names_a_file(std::string_view path) {
  const std::string name = base_name(path);
  return !name.empty() && name != "." && name != "..";
}

bool gives_no_links(const std::string& message) {
  // This matches rclone's wording. If the text does not match, copy_link_worker() treats the error
  // as an ordinary failure and notifies after each upload instead of once per destination.
  return message.find("doesn't support public links") != std::string::npos;
}

bool already_gone(const std::string& message) {
  // Lower-casing first lets "Object Not Found" and "object not found" both count. delete_remote()
  // turns a match into success.
  const std::string m = lower_ascii(message);
  return m.find("not found") != std::string::npos || m.find("doesn't exist") != std::string::npos;
}

// Accepts a path from outside when the ledger has it or when it lies directly in one of the three
// library folders. With clips in /v/clips, /v/clips/a.mp4 passes, while /v/clips/x/a.mp4 passes
// only if the ledger has its key. The file itself need not exist, but a directory is refused.
// Folders go through file_key() as well, so that both sides are compared in the same form.
std::optional<std::string> library_key_from_control(const std::string& path, const Dirs& folders,
                                                    const UploadLedger& ledger) {
  const std::string key = file_key(path);
  std::error_code ec;
  if (fs::is_directory(key, ec)) return std::nullopt;
  if (ledger.snapshot()->contains(key)) return key;
  const fs::path parent = fs::path(key).parent_path();
  for (const auto* folder : {&folders.clips, &folders.sessions, &folders.screenshots})
    if (parent == fs::path(file_key(folder->string()))) return key;
  return std::nullopt;
}

CloudItems::CloudItems(const Config& cfg, const Destinations& destinations, UploadLedger& ledger,
                       UploadService& uploads, MainLoop& loop, LibraryEvents& library,
                       ItemDisplay& display, Spawn spawn)
    : cfg_(cfg),
      destinations_(destinations),
      ledger_(ledger),
      uploads_(uploads),
      loop_(loop),
      library_(library),
      display_(display),
      spawn_(or_own_thread(std::move(spawn), "nuvem")) {}

std::optional<std::string> CloudItems::pick_remote(const std::string& path) const {
  // A destination stamped in the ledger comes first because the file was recorded there; the
  // default is only a guess for files without a stamp.
  if (const auto stamped = ledger_.uploaded_targets(path); !stamped.empty()) return stamped.front();
  if (const auto defaults = destinations_.default_targets(); !defaults.empty())
    return defaults.front();
  return std::nullopt;
}

std::optional<std::string> CloudItems::destination_for(
    const std::string& path, const std::optional<std::string>& given) const {
  // Blank text counts as no destination given. A usable one is passed on as written, not trimmed.
  if (given && !trim(*given).empty()) return given;
  return pick_remote(path);
}

std::string CloudItems::remote_type(const std::string& destination) {
  // Types are kept by remote name and not by destination, so two folders of one remote cost a
  // single config dump.
  const std::string name = remote_name(destination);
  {
    std::lock_guard lock(mutex_);
    if (const auto it = types_.find(name); it != types_.end()) return it->second;
  }
  // Learned without the lock: a slow rclone holds up no other view. Two first calls may both
  // ask; the first answer stored stays.
  std::string type;
  const ProcessResult r = run_rclone(rclone_config_dump_call());
  const auto dump = r.ok() ? rclone_json(r, Json::object()) : std::nullopt;
  if (dump && dump->is_object())
    if (const auto remote = dump->find(name); remote != dump->end() && remote->is_object())
      if (const auto t = remote->find("type"); t != remote->end() && t->is_string())
        type = t->get<std::string>();
  std::lock_guard lock(mutex_);
  return types_.emplace(name, type).first->second;
}

std::optional<std::string> CloudItems::uploaded_destination(
    const std::string& path, const std::optional<std::string>& given) const {
  const auto destination = destination_for(path, given);
  if (!destination) {
    notify("Nuvem", "nenhum destino");
    return std::nullopt;
  }
  // The ledger is asked about the file as a whole, not about the chosen destination. Whether that
  // destination holds it shows only when rclone runs.
  if (!ledger_.cloud_entry(path)) {
    notify("Nuvem", "envie o arquivo primeiro");
    return std::nullopt;
  }
  return destination;
}

bool CloudItems::refused(const char* action, const std::string& path) {
  if (names_a_file(path)) return false;
  log(std::string(action) + " refused: " + path);
  return true;
}

void CloudItems::view_in_cloud(const std::string& path,
                               const std::optional<std::string>& destination) {
  if (refused("view", path)) return;
  // The lambda copies the path and the destination because the worker may run after the caller's
  // strings are gone.
  if (const auto chosen = uploaded_destination(path, destination))
    spawn_([this, path, d = *chosen] { view_worker(path, d); });
}

void CloudItems::view_worker(const std::string& path, const std::string& destination) {
  // The viewer address is built from a Drive file id, so other remote types stop here before an id
  // is looked up.
  if (remote_type(destination) != "drive") {
    notify("Ver na nuvem", "disponível para Google Drive");
    return;
  }
  try {
    const std::string id = drive_file_id(cloud_path(destination, path));
    spawn_detached({"xdg-open", drive_view_url(id)}, Output::Discard);
    log("view cloud " + base_name(path) + " id=" + id);
    notify("Abrindo no Drive", base_name(path));
  } catch (const std::exception& e) {
    // This also catches errors other than ActionFailed. An exception that left the function on a
    // thread of its own would end the whole program.
    notify("Falha ao abrir no Drive", e.what());
  }
}

void CloudItems::create_share_link(const std::string& path,
                                   const std::optional<std::string>& destination) {
  if (refused("link", path)) return;
  if (const auto chosen = uploaded_destination(path, destination))
    spawn_([this, path, d = *chosen] { link_worker(path, d); });
}

std::optional<std::string> CloudItems::request_link(const std::string& path,
                                                    const std::string& destination,
                                                    std::string& error) {
  const ProcessResult r = run_rclone(rclone_link_call(cloud_path(destination, path)));
  // A successful run that printed no link counts as a failure too. `error` is written only when no
  // link is returned, so callers must test the result first.
  const auto link = r.ok() ? link_from_output(r.out) : std::nullopt;
  if (link)
    log(link_log_line(base_name(path), *link));
  else
    error = r.ok() ? "link não retornado" : rclone_error(r, "erro");
  return link;
}

void CloudItems::link_worker(const std::string& path, const std::string& destination) {
  std::string error;
  const auto link = request_link(path, destination, error);
  if (!link) {
    notify("Falha ao criar link", error);
    return;
  }
  // The window copies the link before the notification says it is copied.
  loop_.post([&display = display_, path, link = *link, destination, name = base_name(path)] {
    display.link_ready(path, link, destination);
    notify("Link criado (copiado)", name);
  });
}

void CloudItems::copy_link_after_upload(const std::string& path, const std::string& remote) {
  if (!cfg_.get(keys::CLOUD_COPY_LINK)) return;
  const std::vector<std::string> defaults = destinations_.default_targets();
  // Only the first default destination yields a link, so an upload to several places fills the
  // clipboard once. With defaults A and B, the end of the upload to B returns here. Both sides are
  // trimmed because stored texts may carry spaces.
  if (defaults.empty() || trim(defaults.front()) != trim(remote)) return;
  spawn_([this, path, remote] { copy_link_worker(path, trim(remote)); });
}

void CloudItems::copy_link_worker(const std::string& path, const std::string& destination) {
  std::string error;
  const auto link = request_link(path, destination, error);
  // Three outcomes: a link goes to the window, a remote that cannot create links is mentioned once
  // per destination, and any other error is notified each time.
  if (link) {
    loop_.post([&display = display_, link = *link] { display.link_copied(link); });
  } else if (!gives_no_links(error)) {
    notify("Falha ao criar link", base_name(path) + ": " + error);
  } else if (first_without_links(destination)) {
    notify("Link não copiado", destination + " não cria links compartilháveis");
  }
}

bool CloudItems::first_without_links(const std::string& destination) {
  std::lock_guard lock(mutex_);
  // insert() reports whether the destination was new, so test and record are one step under the
  // lock and two workers cannot both be first.
  return without_links_.insert(destination).second;
}

void CloudItems::revoke_link(const std::string& path,
                             const std::optional<std::string>& destination) {
  if (refused("unlink", path)) return;
  // Unlike viewing and sharing, this does not ask for a ledger entry, so a link can be revoked for
  // a file the ledger does not know.
  if (const auto chosen = destination_for(path, destination))
    spawn_([this, path, d = *chosen] { revoke_worker(path, d); });
}

void CloudItems::revoke_worker(const std::string& path, const std::string& destination) {
  const ProcessResult r = run_rclone(rclone_unlink_call(cloud_path(destination, path)));
  if (!r.ok()) {
    notify("Falha ao revogar", rclone_error(r, "erro"));
    return;
  }
  notify("Link revogado", name_at(path, destination));
  log("unlink " + name_at(path, destination));
}

void CloudItems::download_cloud(const std::string& path,
                                const std::optional<std::string>& destination) {
  if (refused("download", path)) return;
  const auto chosen = destination_for(path, destination);
  if (!chosen) {
    notify("Nuvem", "nenhum destino");
    return;
  }
  spawn_([this, path, d = *chosen] { download_worker(path, d); });
}

// A download never replaces a local file: one there before it starts, or one that appears while
// it runs, stays as it is. rclone writes a private name of plain characters beside the file (one
// that fits whatever the file's name, and that rclone reads as it is written); any failure
// removes it.
void CloudItems::download_worker(const std::string& path, const std::string& destination) {
  // This early check only spares a useless transfer. The one that protects a local file is in
  // move_into_place(), since the name may be taken while rclone runs.
  if (name_taken(path)) {
    notify("Falha ao baixar", ALREADY_LOCAL);
    return;
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    notify("Falha ao baixar", ec.message());
    return;
  }
  // The private name must lie in the target's own folder: neither the rename nor the hard link
  // works across file systems.
  const fs::path part = private_name_beside(path, ".part");
  const ProcessResult r =
      run_rclone(rclone_download_call(cloud_path(destination, path), part.string()));
  // A successful exit is not enough, the file must be there as well. The move is tried only when
  // both hold, so `error` is empty only once the copy has its final name.
  const auto error = !r.ok() || !file_exists(part) ? std::optional(rclone_error(r, "falha"))
                                                   : move_into_place(part, path);
  if (error) {
    // The result of this removal is ignored; the user sees the error that stopped the download.
    fs::remove(part, ec);
    notify("Falha ao baixar", *error);
    return;
  }
  {
    // The file came from this destination, so the ledger records it as a copy there. The lock
    // covers only the stamp and is released before the notification and the library refresh.
    std::lock_guard lock(uploads_.upload_lock());
    ledger_.mark_uploaded(path, destination);
  }
  notify("Baixado da nuvem", name_at(path, destination));
  library_.refresh_library_later(loop_);
  library_.keep_library_size_later(loop_);
}


DeleteResult CloudItems::delete_remote(const std::string& path, const std::string& destination) {
  if (trim(destination).empty()) return {false, "destino vazio"};
  const ProcessResult r = run_rclone(rclone_delete_call(cloud_path(destination, path)));
  if (r.ok()) return {true, ""};
  // Only a run that started and did not time out can carry the remote's own message. If that says
  // the file is gone, the goal is reached and the ledger stamp can be dropped.
  const bool answered = r.started && !r.timed_out;
  if (answered && already_gone(r.error_text("falha ao apagar"))) return {true, ""};
  return {false, rclone_error(r, "falha ao apagar")};
}

std::vector<DeleteResult> CloudItems::delete_stamped(const std::string& path,
                                                     const std::vector<std::string>& stamped) {
  std::vector<DeleteResult> failures;
  for (const auto& destination : stamped) {
    const DeleteResult result = delete_remote(path, destination);
    log("delete remote " + base_name(path) + " [" + destination +
        "]: " + (result.ok ? "ok" : result.error));
    // Each stamp is dropped as soon as its copy is gone. After a partial failure the ledger names
    // only the destinations that are left, and a retry asks just those.
    if (result.ok)
      ledger_.drop_target(path, destination);
    else
      failures.push_back(result);
  }
  return failures;
}

bool CloudItems::delete_item(const std::string& path, DeleteMode mode, bool quiet) {
  const auto say = [quiet](const std::string& title, const std::string& body) {
    if (!quiet) notify(title, body);
  };
  const std::string name = base_name(path);
  const bool local = mode != DeleteMode::Remote, remote = mode != DeleteMode::Local;
  // Its uploads end first, quietly: none may fail after the deletion or leave a copy behind.
  if (local) uploads_.cancel_upload(path);

  std::vector<DeleteResult> failures;
  std::vector<std::string> stamped;
  if (remote) {
    // The list is taken before anything is deleted: delete_stamped() drops stamps as it goes, and
    // the checks below need the original count.
    stamped = ledger_.uploaded_targets(path);
    failures = delete_stamped(path, stamped);
  }
  // Every copy must go when the local file goes too; a cloud deletion alone counts when at least
  // one copy went.
  const bool remote_failed =
      !failures.empty() && (mode == DeleteMode::Both || failures.size() == stamped.size());
  // With three copies and one failure, Both stops here and keeps the local file, while Remote goes
  // on and reports one failure. If all three fail, either mode stops. This runs before the local
  // deletion so that a failed cloud deletion does not cost the local file as well.
  if (remote_failed) {
    say("Falha ao apagar na nuvem", name + ": " + failures.front().error);
    return false;
  }
  // Only a pure cloud deletion fails for lack of a copy; Both goes on to delete the local file.
  if (mode == DeleteMode::Remote && stamped.empty()) {
    say("Nuvem", "não está na nuvem");
    return false;
  }
  if (local)
    if (const auto error = remove_local(path)) {
      say("Falha ao apagar local", name + ": " + *error);
      return false;
    }
  // The ledger entry is forgotten only when no cloud deletion failed. After a partial one it
  // stays, with the stamps of the remaining copies.
  clean_up(path, remote && failures.empty(), local);
  if (!quiet) {
    const std::string extra =
        failures.empty() ? "" : " (" + std::to_string(failures.size()) + " falha(s))";
    notify("Apagado", name + " (" + words(mode).where + ")" + extra);
    // A quiet deletion skips the refresh as well, because delete_many() does it once for the whole
    // selection.
    library_.refresh_library_later(loop_);
  }
  return true;
}

void CloudItems::clean_up(const std::string& path, bool remote_done, bool local_done) {
  uploads_.drop_queued(path);
  // A local deletion also clears whatever unusable entry is stored under the file's key.
  const bool stale =
      local_done && !ledger_.cloud_entry(path) && ledger_.snapshot()->contains(file_key(path));
  // After a local-only deletion a usable entry stays, so the ledger still knows the copies in the
  // cloud.
  if (remote_done || stale) uploads_.forget_uploaded(path);
}

void CloudItems::delete_many(const std::vector<std::string>& paths, DeleteMode mode) {
  int ok = 0, failed = 0;
  // The conditional picks which counter to raise. Five paths with one failure in mode Remote give
  // "4 apagado(s) (nuvem), 1 falha(s)".
  for (const auto& path : paths) ++(delete_item(path, mode, true) ? ok : failed);
  std::string body = std::to_string(ok) + " apagado(s) (" + words(mode).where + ")";
  if (failed > 0) body += ", " + std::to_string(failed) + " falha(s)";
  notify("Apagar", body);
  loop_.post([&display = display_, &library = library_] {
    display.selection_deleted();
    library.refresh_library();
  });
}

void CloudItems::delete_later(const std::string& path, DeleteMode mode) {
  spawn_([this, path, mode] { delete_item(path, mode); });
}

void CloudItems::delete_many_later(std::vector<std::string> paths, DeleteMode mode) {
  // One worker handles the whole list, so the files are deleted one after another and a single
  // notification sums them up.
  spawn_([this, paths = std::move(paths), mode] { delete_many(paths, mode); });
}

std::vector<std::string> CloudItems::selection_to_delete(
    const std::set<std::string>& selected) const {
  std::vector<std::string> present;
  std::copy_if(selected.begin(), selected.end(), std::back_inserter(present), file_exists);
  if (present.empty()) notify("Nuvem", "selecione pelo menos um item");
  return present;
}

Read<Deletion> read_deletion(std::string_view rest, const ActionTable& table) {
  // Only the first colon separates, so the path may contain more: "both:/v/a:b.mp4" gives the mode
  // "both" and the path "/v/a:b.mp4".
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return Refusal::unreadable("esperado delete:{modo}:{caminho}");
  const std::string_view mode_text = rest.substr(0, colon), path = rest.substr(colon + 1);
  // Logged before the mode and the path are checked, so refused requests leave a trace too.
  log("control delete mode=" + std::string(mode_text) + " path=" + std::string(path));
  const auto mode = parse_delete_mode(mode_text);
  if (!mode) return Refusal::not_allowed("unknown mode " + std::string(mode_text));
  Read<std::string> file = table.library_file(path);
  if (auto* refusal = std::get_if<Refusal>(&file)) return *refusal;
  return Deletion{*mode, std::get<std::string>(std::move(file))};
}

// The handlers keep `this`, and the reader of "delete:" keeps a reference to the table it is
// stored in. This object must outlive the table's use, and the table must stay at the same address
// after this call.
void CloudItems::add_verbs(ActionTable& table) {
  table.add_text("view:", [this](const std::string& path) { view_in_cloud(path); });
  table.add_text("link:", [this](const std::string& path) { create_share_link(path); });
  table.add_text("unlink:", [this](const std::string& path) { revoke_link(path); });
  table.add_library_path("download:", [this](const std::string& file) { download_cloud(file); });
  table.add<Deletion>(
      "delete:", [&table](std::string_view rest) { return read_deletion(rest, table); },
      [this](const Deletion& deletion) { delete_later(deletion.file, deletion.mode); });
}

}  // namespace rewindo
