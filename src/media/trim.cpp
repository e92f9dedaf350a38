/*
 * Parses a trim request and carries it out on a background worker, which copies the span through
 * the shared key frame cache. A failure is logged and notified; a success is notified and then
 * passed to `saved_`, still on the worker.
 */
#include "media/trim.h"

#include "core/log.h"
#include "media/cut.h"

namespace rewindo {

Read<TrimRequest> read_trim_request(std::string_view rest, const ActionTable& table) {
  // The two numbers hold no colon, so the path keeps all of its own.
  const size_t first = rest.find(':');
  // A missing first colon carries npos on, so either missing colon ends in the one refusal below.
  const size_t second = first == std::string_view::npos ? first : rest.find(':', first + 1);
  const std::optional<double> start =
      second == std::string_view::npos ? std::nullopt : read_seconds(rest.substr(0, first));
  // For "12.5:20:/a:b.mp4" the colons are at 4 and 7, so this reads the two characters from 5,
  // "20", and the path is "/a:b.mp4".
  const std::optional<double> end =
      start ? read_seconds(rest.substr(first + 1, second - first - 1)) : std::nullopt;
  if (!end) return Refusal::unreadable("esperado trim:{início}:{fim}:{caminho}, em segundos (como 12.5)");
  Read<std::string> file = table.library_file(rest.substr(second + 1));
  if (auto* refusal = std::get_if<Refusal>(&file)) return *refusal;
  return TrimRequest{*start, *end, std::get<std::string>(std::move(file))};
}

Trimmer::Trimmer(std::function<void(const std::string&)> saved, MainLoop& loop)
    : saved_(std::move(saved)), key_frames_({}, {}, &loop) {}

void Trimmer::add_verbs(ActionTable& table) {
  table.add<TrimRequest>(
      "trim:", [&table](std::string_view rest) { return read_trim_request(rest, table); },
      [this](const TrimRequest& request) { trim_later(request.path, request.start, request.end); });
}

void Trimmer::trim_later(const std::string& path, double start, double end) {
  // The path is captured by value because the caller's string may be gone when the worker runs.
  run_in_background("trim", [this, path, start, end] { trim(path, start, end); });
}

void Trimmer::trim(const std::string& path, double start, double end) {
  const CutResult cut = trim_copy(path, start, end, key_frames_);
  if (!cut.ok()) {
    log("trim " + path + ": " + cut.error);
    notify("Falha ao cortar", cut.error);
    return;
  }
  notify("Corte salvo", cut.output->filename().string());
  saved_(cut.output->string());
}

}  // namespace rewindo
