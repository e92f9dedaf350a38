/*
 * Turns what is known of one recording (local or only in the cloud, stamped and enabled
 * destinations, work under way) into an ordered list of menu entries. tile_menu_items fixes the
 * order and leaves out entries that do not apply; the helpers above it build the ones that may
 * hold a submenu. Nothing is run or kept here: an entry carries just a command and sometimes a
 * destination, and the ledger is read again on each call.
 */
#include "library/tile_menu.h"

#include "core/media_files.h"

namespace rewindo {

namespace {

// "Ver na nuvem" and its kind: one item per stamped destination, labelled with its text.
TileMenuItem per_destination(const std::string& label, TileCommand command,
                             const std::vector<std::string>& stamped) {
  TileMenuItem item{label};
  // The destination serves both as the label shown and as the argument of the command; the parent
  // keeps TileCommand::None.
  for (const auto& d : stamped) item.submenu.emplace_back(d, command, d);
  return item;
}

TileMenuItem download_item(const std::vector<std::string>& stamped) {
  // With no stamp or a single one there is nothing to choose, so the entry is a plain command
  // without a destination.
  if (stamped.size() <= 1) return TileMenuItem("Baixar da nuvem", TileCommand::Download);
  TileMenuItem item{"Baixar da nuvem"};
  for (const auto& d : stamped)
    item.submenu.emplace_back("Baixar de " + d, TileCommand::Download, d);
  return item;
}

TileMenuItem upload_item(const std::string& path, const UploadLedger& ledger,
                         const std::vector<std::string>& enabled) {
  TileMenuItem item{"Enviar para"};
  for (const auto& d : enabled) {
    // The tick goes into the label alone; the item's destination stays the bare name.
    const std::string mark = ledger.is_in_target(path, d) ? "✓ " : "";
    item.submenu.emplace_back(mark + d, TileCommand::Upload, d);
  }
  item.submenu.emplace_back("Todos os destinos", TileCommand::UploadAll);
  return item;
}

}  // namespace

std::vector<TileMenuItem> tile_menu_items(const std::string& path, bool cloud_only,
                                          const UploadLedger& ledger,
                                          const std::vector<std::string>& enabled, bool uploading,
                                          bool exporting) {
  const auto stamped = ledger.uploaded_targets(path);
  std::vector<TileMenuItem> items;
  if (cloud_only)
    items.push_back(download_item(stamped));
  else
    items.emplace_back("Abrir", TileCommand::Open);
  items.emplace_back("Abrir pasta", TileCommand::OpenFolder);
  // A local video can be cut and exported; a screenshot or a recording only in the cloud cannot.
  if (!cloud_only && is_video_name(path)) {
    items.emplace_back("Cortar…", TileCommand::Trim);
    if (exporting)
      items.emplace_back("Cancelar exportação", TileCommand::CancelExport);
    else
      items.emplace_back("Exportar para chat (10 MB)…", TileCommand::Export);
  }
  if (!cloud_only) items.emplace_back("Apagar local", TileCommand::DeleteLocal);
  if (!stamped.empty()) {
    items.push_back(per_destination("Ver na nuvem", TileCommand::View, stamped));
    items.push_back(per_destination("Criar link por destino", TileCommand::Link, stamped));
    items.push_back(per_destination("Revogar link por destino", TileCommand::Unlink, stamped));
  }
  items.emplace_back("Apagar local e na nuvem", TileCommand::DeleteBoth);
  items.emplace_back("Apagar só na nuvem", TileCommand::DeleteRemote);
  // Without an enabled destination the submenu would hold just the entry for all of them.
  if (!cloud_only && !enabled.empty()) items.push_back(upload_item(path, ledger, enabled));
  if (uploading) items.emplace_back("Cancelar envio", TileCommand::CancelUpload);
  return items;
}

}  // namespace rewindo
