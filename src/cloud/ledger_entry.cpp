/*
 * Converts between the ledger's stored JSON and typed entries, and edits the JSON in place.
 * Reading is lenient: every lookup goes through one null-tolerant helper, and a number of the
 * wrong type becomes absent instead of raising an error. A flat entry has no targets object, so
 * the decoder skips it until the migration has rewritten it. The write functions touch the JSON
 * directly instead of decoding and re-encoding it, which is what preserves unknown fields.
 */
#include "cloud/ledger_entry.h"

#include <cmath>
#include <limits>

#include "core/text.h"

namespace rewindo {

namespace {

constexpr const char* SIZE = "size";
constexpr const char* MTIME = "mtime";
constexpr const char* TARGETS = "targets";
constexpr const char* AT = "at";
constexpr const char* FLAT_REMOTE = "remote";

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Null in gives absent out, so the result of a member lookup can be passed straight in. The
// unsigned test must come first: the library also counts unsigned values as integers, and one
// above the long long maximum would wrap to a negative number.
StoredWhole whole(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<unsigned long long>();
    return u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())
               ? StoredWhole(static_cast<long long>(u))
               : std::nullopt;
  }
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_float()) {
    const double d = std::trunc(v->get<double>());
    // Just under 2^63 (about 9.223e18), so the cast below cannot overflow. 1700000000.9 becomes
    // 1700000000, while 9.21e18 is absent.
    constexpr double limit = 9.2e18;
    return std::isfinite(d) && d > -limit && d < limit ? StoredWhole(static_cast<long long>(d))
                                                       : std::nullopt;
  }
  return std::nullopt;
}

Stamp stamp_of(const Json& stored) {
  return {whole(member(stored, AT)), whole(member(stored, SIZE)), whole(member(stored, MTIME))};
}

// An absent number is left out, not written as 0, so it reads back as absent.
Json stamp_json(const Stamp& stamp) {
  Json s = Json::object();
  for (const auto& [key, value] :
       {std::pair{AT, stamp.at}, std::pair{SIZE, stamp.size}, std::pair{MTIME, stamp.mtime}})
    if (value) s[key] = *value;
  return s;
}

// An entry of the older flat form in today's form. Values of the wrong type count as missing.
LedgerEntry flat_entry_of(const Json& old) {
  LedgerEntry e{whole(member(old, SIZE)).value_or(0), whole(member(old, MTIME)).value_or(0), {}};
  const Json* remote = member(old, FLAT_REMOTE);
  const std::string r = remote && remote->is_string() ? trim(remote->get<std::string>()) : "";
  // A blank remote yields an entry without stamps; otherwise the single stamp repeats the entry's
  // own size and mtime.
  if (!r.empty()) e.targets.push_back({r, {whole(member(old, AT)).value_or(0), e.size, e.mtime}});
  return e;
}

}  // namespace

const Stamp* LedgerEntry::stamp(const std::string& remote) const {
  for (const auto& [r, s] : targets)
    if (r == remote) return &s;
  return nullptr;
}

std::optional<LedgerEntry> ledger_entry_of(const Json& stored) {
  if (!stored.is_object() || stored.empty()) return std::nullopt;
  const Json* targets = member(stored, TARGETS);
  if (!targets || !targets->is_object()) return std::nullopt;
  LedgerEntry e{
      whole(member(stored, SIZE)).value_or(0), whole(member(stored, MTIME)).value_or(0), {}};
  e.targets.reserve(targets->size());
  for (auto it = targets->begin(); it != targets->end(); ++it)
    e.targets.emplace_back(it.key(), stamp_of(*it));
  return e;
}

LedgerEntries::LedgerEntries(const Json& ledger) {
  if (!ledger.is_object()) return;
  for (auto it = ledger.begin(); it != ledger.end(); ++it)
    if (auto entry = ledger_entry_of(it.value())) {
      // The current size is the position the next line fills. Positions, unlike pointers, stay
      // valid when the vector grows.
      index_.emplace(it.key(), entries_.size());
      entries_.emplace_back(it.key(), std::move(*entry));
    }
}

const LedgerEntry* LedgerEntries::find(const std::string& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Json ledger_entry_json(const LedgerEntry& entry) {
  Json e = Json::object();
  e[SIZE] = entry.size;
  e[MTIME] = entry.mtime;
  e[TARGETS] = Json::object();
  for (const auto& [remote, stamp] : entry.targets) e[TARGETS][remote] = stamp_json(stamp);
  return e;
}

void write_stamp(Json& stored, const std::string& remote, const Stamp& stamp) {
  if (!stored.is_object())
    stored = ledger_entry_json({stamp.size.value_or(0), stamp.mtime.value_or(0), {}});
  // A missing key is inserted here as null, which the next line turns into an object.
  Json& targets = stored[TARGETS];
  if (!targets.is_object()) targets = Json::object();
  targets[remote] = stamp_json(stamp);
}

void write_uploaded_file(Json& stored, long long size, long long mtime) {
  stored[SIZE] = size;
  stored[MTIME] = mtime;
}

bool erase_stamp(Json& ledger, const std::string& key, const std::string& remote) {
  const auto it = ledger.find(key);
  if (it == ledger.end() || it->empty()) return false;
  Json* targets = it->is_object() && it->contains(TARGETS) ? &(*it)[TARGETS] : nullptr;
  if (targets && targets->is_object()) targets->erase(remote);
  // An entry left without stamps goes too. The result is true even if the remote had no stamp
  // there.
  if (!targets || !targets->is_object() || targets->empty()) ledger.erase(key);
  return true;
}

bool migrate_ledger(Json& ledger) {
  std::vector<std::string> junk;
  bool changed = false;
  for (auto it = ledger.begin(); it != ledger.end(); ++it) {
    if (!it->is_object()) {
      // Erased only after the loop, because erasing here would invalidate the iterator.
      junk.push_back(it.key());
    } else if (!it->contains(TARGETS)) {
      *it = ledger_entry_json(flat_entry_of(*it));
      changed = true;
    }
  }
  for (const auto& key : junk) ledger.erase(key);
  return changed || !junk.empty();
}

}  // namespace rewindo
