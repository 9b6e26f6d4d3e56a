#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperAscii(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return upper;
}

std::string LowerAscii(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// The entry of dir spelled like component, found the same way however component is spelled,
// so that every spelling of a name finds the same file (3RDPARTY.DAT and 3rdparty.dat, both on
// a case-sensitive disk, are one name): the spelling in capitals when it is there, else the one
// in lower case, else the spelling given (a mixed-case directory of a path is found without
// listing its parent on every call), else the first in byte order of those equal without
// regard to case. Empty when there is none. A directory that cannot be listed finds those
// three spellings only.
std::string FindEntry(const std::string& dir, const std::string& component, bool list = true) {
  const std::string upper = UpperAscii(component), lower = LowerAscii(component);
  struct stat st;
  if (lstat((dir + upper).c_str(), &st) == 0) return upper;
  if (lstat((dir + lower).c_str(), &st) == 0) return lower;
  if (component != upper && component != lower && lstat((dir + component).c_str(), &st) == 0)
    return component;
  if (!list) return {};
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return {};
  std::string best;
  while (dirent* entry = readdir(listing)) {
    std::string_view found = entry->d_name;
    if (SameNoCase(found, component) && (best.empty() || found < best)) best = found;
  }
  closedir(listing);
  return best;
}

// The spellings the program's own opens found for names in the current directory: the
// capitals, or the lower case while no capitals spelling was there.
struct KnownNames {
  std::mutex lock;
  std::unordered_map<std::string, std::string> spelling;
};

KnownNames& Known() {
  static KnownNames known;
  return known;
}

bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

std::string KnownSpelling(std::string_view dosName) {
  if (!PlainName(dosName)) return {};
  KnownNames& known = Known();
  std::string found;
  {
    std::lock_guard<std::mutex> hold(known.lock);
    auto it = known.spelling.find(std::string(dosName));
    if (it == known.spelling.end()) return {};
    found = it->second;
  }
  // Capitals win whatever else is there; the lower case only while no capitals spelling has
  // come beside it. Any other spelling (one that was listed) is looked up afresh every time.
  const std::string upper = UpperAscii(dosName);
  if (found == upper) return found;
  struct stat st;
  if (lstat(upper.c_str(), &st) != 0 && errno == ENOENT) return found;
  return {};
}

void RememberSpelling(std::string_view dosName, const std::string& path) {
  if (!PlainName(dosName)) return;
  if (path != UpperAscii(dosName) && path != LowerAscii(dosName)) return;
  KnownNames& known = Known();
  std::lock_guard<std::mutex> hold(known.lock);
  known.spelling[std::string(dosName)] = path;
}

// Whether the directory of path has an entry spelled otherwise than path's last name but the
// same without regard to case. False when the directory cannot be listed.
bool OtherSpellingBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    std::string_view other = entry->d_name;
    if (other != name && SameNoCase(other, name)) found = true;
  }
  closedir(listing);
  return found;
}

// HostPath; with listLast false the last name is looked for only in the spellings found
// without listing its directory (as given, in capitals, in lower case). lastFound: whether
// the name is there, at any of the spellings looked for.
std::string ResolvePath(std::string_view dosName, bool listLast, bool* lastFound) {
  std::string name(dosName);
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string out;
  size_t pos = 0;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    char drive = static_cast<char>(name[0] & ~0x20);
    const char* dir = std::getenv((std::string("GORVIK_DRIVE_") + drive).c_str());
    std::string rest = name.substr(2);
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    if (dir == nullptr || *dir == '\0') return std::string("/dev/null/drive-") + drive + rest;
    out = dir;
    while (!out.empty() && out.back() == '/') out.pop_back();
    name = out + rest;
    pos = out.size();
  }
  // Separators are copied as they are; each name between them is looked up in what is
  // resolved so far, until one is missing.
  bool missing = false;
  while (pos < name.size()) {
    if (name[pos] == '/') {
      out += '/';
      ++pos;
      continue;
    }
    size_t end = std::min(name.find('/', pos), name.size());
    std::string component = name.substr(pos, end - pos);
    pos = end;
    if (!missing && component != "." && component != "..") {
      std::string found = FindEntry(out, component, listLast || end < name.size());
      if (found.empty()) {
        missing = true;
      } else {
        component = found;
      }
    }
    out += component;
  }
  if (lastFound != nullptr) *lastFound = !missing;
  return out;
}

std::string HostPath(std::string_view dosName) { return ResolvePath(dosName, true); }

std::vector<std::string> DirectoryEntries(std::string_view dosDir) {
  std::vector<std::string> names;
  std::string path = HostPath(dosDir);
  DIR* listing = opendir(path.empty() ? "." : path.c_str());
  if (listing == nullptr) return names;
  while (dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform::dos
