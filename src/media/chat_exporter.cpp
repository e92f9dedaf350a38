/*
 * Runs exports in the background, at most one per file at a time, and reports each through
 * notifications and the display. export_later enters the path in running_ and starts run on a
 * background thread; run encodes, passes progress to tell_progress, announces the outcome and
 * takes the path off again. cancel and exporting look the path up in the same map, which mutex_
 * guards. Display updates are posted to the main loop, not made directly.
 */
#include "media/chat_exporter.h"

#include <cmath>
#include <csignal>

#include "core/async.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "media/chat_export.h"

namespace rewindo {

namespace {

constexpr int MOST_MEGABYTES = 100000;

}  // namespace

std::string export_progress_text(double done) {
  return "Exportando… " + std::to_string(static_cast<int>(std::floor(done * 100))) + "%";
}

// Shared by the map, through which cancel reaches it, and the background job, so it lives until
// both let go.
struct ChatExporter::Running {
  ProcessCancel cancel;
  std::optional<std::string> notice;  // the id of the notification it keeps replacing
  int told_percent = 0;               // what the notification last said
};

Read<ExportRequest> read_export_request(std::string_view rest, const ActionTable& table) {
  const size_t colon = rest.find(':');
  const auto megabytes =
      colon == std::string_view::npos ? std::nullopt : read_whole_number(rest.substr(0, colon));
  // Refuses signs and blanks around the number. A missing colon has already failed the first test,
  // so colon + 1 below is valid. The first colon splits, so 10:/v/a:b.mp4 keeps its path whole.
  if (!megabytes || rest.substr(0, colon).find_first_not_of("0123456789") != std::string_view::npos)
    return Refusal::unreadable("esperado export:{MB}:{caminho}, com MB inteiro (como 10)");
  if (*megabytes < 1 || *megabytes > MOST_MEGABYTES)
    return Refusal::not_allowed("tamanho fora de 1 a " + std::to_string(MOST_MEGABYTES) + " MB");
  Read<std::string> file = table.library_file(rest.substr(colon + 1));
  if (auto* refusal = std::get_if<Refusal>(&file)) return *refusal;
  return ExportRequest{static_cast<int>(*megabytes), std::get<std::string>(std::move(file))};
}

ChatExporter::ChatExporter(std::function<void(const std::string&)> saved,
                           NotificationActions& notices, MainLoop& loop, ExportDisplay& display)
    : saved_(std::move(saved)), notices_(notices), loop_(loop), display_(display) {}

void ChatExporter::add_verbs(ActionTable& table) {
  table.add<ExportRequest>(
      "export:", [&table](std::string_view rest) { return read_export_request(rest, table); },
      [this](const ExportRequest& request) { export_later(request.path, request.megabytes); });
}

void ChatExporter::export_later(const std::string& path, int megabytes) {
  auto running = std::make_shared<Running>();
  {
    std::lock_guard lock(mutex_);
    // One entry per path, whatever the size asked: a second request leaves the first alone.
    if (!running_.emplace(path, running).second) {
      log("export " + path + ": already running");
      return;
    }
  }
  // Captures the display, not this, so the posted call does not depend on the exporter still being
  // there.
  loop_.post([&display = display_, path] { display.show_export(path, 0.0); });
  run_in_background("export", [this, path, megabytes, running] { run(path, megabytes, running); });
}

void ChatExporter::cancel(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Just asks the encoder to end; the entry stays until run has finished.
  if (const auto it = running_.find(path); it != running_.end()) it->second->cancel.cancel(SIGTERM);
}

bool ChatExporter::exporting(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return running_.count(path) > 0;
}

void ChatExporter::tell_progress(const std::string& path, Running& running, double done) {
  const int percent = static_cast<int>(std::floor(done * 100));
  // Notifications move in steps of 5: after 30, a share of 0.375 shows 37% and stores 35, so the
  // next comes at 40. The display gets each report.
  if (percent >= running.told_percent + 5) {
    running.told_percent = percent - percent % 5;
    notices_.show(export_progress_text(done), base_name(path), running.notice);
  }
  loop_.post([&display = display_, path, done] { display.show_export(path, done); });
}

void ChatExporter::run(const std::string& path, int megabytes, std::shared_ptr<Running> running) {
  // Taken off the list last: from then on this object may go.
  const Finally ended{[&] {
    // Runs on every way out. The display is cleared before the path is freed, so a new export of
    // the same file posts its 0 afterwards.
    loop_.post([&display = display_, path] { display.show_export(path, std::nullopt); });
    std::lock_guard lock(mutex_);
    running_.erase(path);
  }};
  const std::string name = base_name(path);
  running->notice = notices_.show_replaceable(export_progress_text(0), name);
  const ExportResult result = export_for_chat(
      path, megabytes, [&](double done) { tell_progress(path, *running, done); }, &running->cancel);
  if (result.output) {
    log("export " + path + " -> " + result.output->string());
    notices_.file_saved("Exportado", result.output->filename().string(), result.output->string(),
                        true, running->notice);
    // Called on the background thread, not on the main loop.
    saved_(result.output->string());
  } else if (result.cancelled) {
    notices_.show("Exportação cancelada", name, running->notice);
  } else {
    log("export " + path + ": " + result.error);
    notices_.show("Falha ao exportar", name + ": " + result.error, running->notice);
  }
}

}  // namespace rewindo
