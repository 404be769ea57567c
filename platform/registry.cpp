/*
 * Keeps an emulated registry in one registry file in the program's data directory. Each Registry
 * call takes a process-wide mutex, loads the whole file into a Store, applies its change through
 * Apply and saves the whole store again, so nothing is cached between calls. Keys are found by
 * their case-folded full name; HKEY_CLASSES_ROOT is never stored itself but written to the user's
 * Software\Classes and read from the user's classes first, then the machine's. Import admits only
 * operations under the classes keys.
 */
#include "platform/registry.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace platform {
namespace {

// Larger files count as unreadable, both for the store and for an imported file.
constexpr uint64_t kMaxRegFileSize = 16 * 1024 * 1024;
constexpr std::string_view kUserRoot = "HKEY_CURRENT_USER";
constexpr std::string_view kMachineRoot = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kClassesKey = "Software\\Classes";

// One load, change and save of a store at a time in the process.
std::mutex storeMutex;

// A value with its name as first spelled.
struct StoredValue {
  std::string name;
  RegValue value;
};

// A key's values in the order they were first set, found by their folded name: a file may give
// one key a hundred thousand values.
class StoredKey {
 public:
  std::string name;  // as first spelled

  const RegValue* Find(std::string_view valueName) const {
    auto at = index_.find(GbkFoldCase(valueName));
    // The index gives a position in values_; positions stay fixed because removal leaves a gap.
    return at == index_.end() ? nullptr : &values_[at->second]->value;
  }
  void Set(std::string_view valueName, const RegValue& value) {
    // A new folded name is appended; a known one keeps its slot and first spelling and only takes
    // the new value, so setting "A" then "a" leaves one value named "A".
    auto [at, added] = index_.try_emplace(GbkFoldCase(valueName), values_.size());
    if (added) values_.push_back(StoredValue{std::string(valueName), value});
    else values_[at->second]->value = value;
  }
  // True when there was such a value.
  bool Remove(std::string_view valueName) {
    auto at = index_.find(GbkFoldCase(valueName));
    if (at == index_.end()) return false;
    values_[at->second].reset();  // a gap, so that the positions of the others hold
    index_.erase(at);
    return true;
  }
  template <typename Visit>
  void ForEach(Visit visit) const {
    // Gaps are skipped, so values come out in the order they were first set.
    for (const std::optional<StoredValue>& v : values_)
      if (v) visit(*v);
  }

 private:
  std::vector<std::optional<StoredValue>> values_;
  std::unordered_map<std::string, size_t> index_;
};

// Keys by their folded full name; the order of the map is the order of the file.
using Store = std::map<std::string, StoredKey>;

enum class Root { User, Machine, Classes };

struct KeyPath {
  Root root;
  std::string rest;  // the components under the root, joined by single backslashes
};

// Splits at backslashes; the root may be long or short and in any case: "hkcu\Software\X" gives
// Root::User with rest "Software\X", while an unknown root gives nothing.
std::optional<KeyPath> SplitKey(std::string_view key) {
  std::vector<std::string_view> parts = SplitGbk(key, "\\");
  if (parts.empty()) return std::nullopt;
  std::string root = GbkFoldCase(parts[0]);
  KeyPath path;
  if (root == "hkey_current_user" || root == "hkcu") path.root = Root::User;
  else if (root == "hkey_local_machine" || root == "hklm") path.root = Root::Machine;
  else if (root == "hkey_classes_root" || root == "hkcr") path.root = Root::Classes;
  else return std::nullopt;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (!path.rest.empty()) path.rest += '\\';
    path.rest += parts[i];
  }
  return path;
}

std::string Join(std::string_view root, std::string_view rest) {
  return rest.empty() ? std::string(root) : std::string(root) + "\\" + std::string(rest);
}

// The full names of a class key in the user's and in the machine's classes.
std::string UserClass(const std::string& rest) { return Join(kUserRoot, Join(kClassesKey, rest)); }
std::string MachineClass(const std::string& rest) { return Join(kMachineRoot, Join(kClassesKey, rest)); }

// True for HKEY_CLASSES_ROOT with a subkey, or for a key strictly below Software\Classes of
// another root: "Software\Classes\.txt" qualifies, "Software\Classes" and "Software\ClassesX" do
// not.
bool UnderClasses(const KeyPath& path) {
  if (path.root == Root::Classes) return !path.rest.empty();
  std::string rest = GbkFoldCase(path.rest);
  std::string classes = GbkFoldCase(kClassesKey);
  return rest.size() > classes.size() && rest.starts_with(classes) && rest[classes.size()] == '\\';
}

// Names under HKEY_CLASSES_ROOT resolve to the user's classes, so every write through it lands
// there.
std::string FullName(const KeyPath& path) {
  switch (path.root) {
    case Root::User: return Join(kUserRoot, path.rest);
    case Root::Machine: return Join(kMachineRoot, path.rest);
    case Root::Classes: break;
  }
  return UserClass(path.rest);
}

// The folded name of the stored key that a read of `path` sees; HKEY_CLASSES_ROOT prefers the
// user's classes.
std::optional<std::string> Visible(const Store& store, const KeyPath& path) {
  std::vector<std::string> names;
  if (path.root == Root::Classes) names = {UserClass(path.rest), MachineClass(path.rest)};
  else names = {FullName(path)};
  for (const std::string& name : names) {
    std::string folded = GbkFoldCase(name);
    if (store.contains(folded)) return folded;
  }
  return std::nullopt;
}

// The first spelling of a key is kept; later spellings only find it.
StoredKey& Ensure(Store& store, const std::string& fullName) {
  auto [it, added] = store.try_emplace(GbkFoldCase(fullName));
  if (added) it->second.name = fullName;
  return it->second;
}

// The map is sorted, so every name beginning with folded+"\" lies together from lower_bound on:
// deleting "a" removes "a", "a\b" and "a\b\c" but not "ab".
void DeleteTree(Store& store, const std::string& fullName) {
  std::string folded = GbkFoldCase(fullName);
  store.erase(folded);
  std::string below = folded + "\\";
  for (auto it = store.lower_bound(below); it != store.end() && it->first.starts_with(below);) it = store.erase(it);
}

void Apply(Store& store, const KeyPath& path, const RegOperation& op) {
  switch (op.kind) {
    case RegOperation::Kind::CreateKey: Ensure(store, FullName(path)); break;
    case RegOperation::Kind::DeleteKey:
      // A deletion through HKEY_CLASSES_ROOT removes the key from both the user's and the
      // machine's classes.
      if (path.root == Root::Classes) {
        DeleteTree(store, UserClass(path.rest));
        DeleteTree(store, MachineClass(path.rest));
      } else {
        DeleteTree(store, FullName(path));
      }
      break;
    case RegOperation::Kind::SetValue: Ensure(store, FullName(path)).Set(op.name, op.value); break;
    case RegOperation::Kind::DeleteValue:
      // Removes the value only from the key a read would see: the user's class key when it exists,
      // otherwise the machine's.
      if (auto seen = Visible(store, path)) store[*seen].Remove(op.name);
      break;
  }
}

enum class LoadOutcome { Loaded, Failed };

// The store is cleared first; an empty path, meaning no data directory, fails; operations naming
// HKEY_CLASSES_ROOT are ignored, since the store holds only full names.
LoadOutcome Load(const std::string& path, Store& store) {
  store.clear();
  if (path.empty()) return LoadOutcome::Failed;
  std::vector<uint8_t> bytes;
  FileError error = ReadWholeFile(path, bytes, kMaxRegFileSize);
  if (error == FileError::Open && !FileExists(path)) return LoadOutcome::Loaded;  // no store yet
  if (error != FileError::None) return LoadOutcome::Failed;
  RegFile file = ParseRegFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!file.ok) return LoadOutcome::Failed;
  for (const RegOperation& op : file.operations) {
    if (auto key = SplitKey(op.key); key && key->root != Root::Classes) Apply(store, *key, op);
  }
  return LoadOutcome::Loaded;
}

// Writes each key as a key line followed by its values, creates the folders before the last '/',
// and gives the file mode 0600.
bool Save(const std::string& path, const Store& store) {
  std::vector<RegOperation> ops;
  for (const auto& [folded, key] : store) {
    ops.push_back({RegOperation::Kind::CreateKey, key.name, {}, {}});
    key.ForEach([&](const StoredValue& v) {
      ops.push_back({RegOperation::Kind::SetValue, key.name, v.name, v.value});
    });
  }
  std::string text = WriteRegFile(ops);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  return WriteWholeFile(path, text.data(), text.size(), 0600);
}

// A key name that can stand in a registry file: no line break, no closing bracket at its end.
bool Writable(std::string_view text) {
  // Refuses CR, LF and NUL, which cannot stand on one line of the file.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Empty when there is no data directory, which makes every Load fail.
std::string RegistryStorePath() {
  auto dir = DataDirectory();
  return dir ? *dir + "/registry.reg" : std::string();
}

Registry::Registry() : store_(RegistryStorePath()) {}

// Only kRegSz and kRegExpandSz values are returned, cut at their first NUL; the expandable kind is
// returned as stored.
std::optional<std::string> Registry::QueryString(std::string_view key, std::string_view name) const {
  auto path = SplitKey(key);
  if (!path) return std::nullopt;
  std::lock_guard lock(storeMutex);
  Store store;
  if (Load(store_, store) != LoadOutcome::Loaded) return std::nullopt;
  auto found = Visible(store, *path);
  if (!found) return std::nullopt;
  const RegValue* value = store[*found].Find(name);
  if (!value || (value->type != kRegSz && value->type != kRegExpandSz)) return std::nullopt;
  return value->data.substr(0, value->data.find('\0'));
}

bool Registry::SetString(std::string_view key, std::string_view name, std::string_view data) const {
  auto path = SplitKey(key);
  // Refuses a bare root, a line break in the key or name, and a key ending in ']'.
  if (!path || path->rest.empty() || !Writable(path->rest) || path->rest.ends_with(']') || !Writable(name)) {
    return false;
  }
  std::lock_guard lock(storeMutex);
  Store store;
  if (Load(store_, store) != LoadOutcome::Loaded) return false;
  Apply(store, *path, {RegOperation::Kind::SetValue, std::string(key), std::string(name), {kRegSz, std::string(data)}});
  return Save(store_, store);
}

bool Registry::DeleteValue(std::string_view key, std::string_view name) const {
  auto path = SplitKey(key);
  if (!path) return false;
  std::lock_guard lock(storeMutex);
  Store store;
  if (Load(store_, store) != LoadOutcome::Loaded) return false;
  auto seen = Visible(store, *path);
  // With no visible key there is nothing to delete; this counts as success and the file is not
  // rewritten.
  if (!seen) return true;
  // The store is saved only when a value was actually removed.
  return !store[*seen].Remove(name) || Save(store_, store);
}

RegImportResult Registry::Import(std::string_view ansiRegFilePath) const {
  RegImportResult result;
  std::vector<uint8_t> bytes;
  switch (ReadWholeFile(ansiRegFilePath, bytes, kMaxRegFileSize)) {
    case FileError::None: break;
    case FileError::TooLarge: result.error = "the registry file is too large"; return result;
    default: result.error = "the registry file cannot be read"; return result;
  }
  RegFile file = ParseRegFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!file.ok) {
    // Faults of single lines carry their line number in front of the reason.
    result.error = file.errorLine ? "line " + std::to_string(file.errorLine) + ": " + file.error : file.error;
    return result;
  }
  std::vector<std::pair<KeyPath, const RegOperation*>> taken;
  for (const RegOperation& op : file.operations) {
    auto path = SplitKey(op.key);
    // Only keys under the classes keys with a value name that fits on a line are taken; everything
    // else is counted as skipped.
    if (path && UnderClasses(*path) && Writable(op.name)) taken.emplace_back(*path, &op);
    else ++result.skipped;
  }
  // The lock is taken only after the imported file has been read and parsed.
  std::lock_guard lock(storeMutex);
  Store store;
  if (Load(store_, store) != LoadOutcome::Loaded) {
    result.error = "the registry store cannot be read";
    return result;
  }
  // Operations apply in file order, so a later line overrides an earlier one.
  for (const auto& [path, op] : taken) Apply(store, path, *op);
  if (!Save(store_, store)) {
    result.error = "the registry store cannot be written";
    return result;
  }
  result.ok = true;
  result.applied = taken.size();
  return result;
}

}  // namespace platform
