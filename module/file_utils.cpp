#include <stdexcept>
#include <string>

#include "module/module.h"
#include "platform/dos_files.h"

namespace module {

bool FileExists(const std::string& name) {
  namespace dos = platform::dos;
  dos::File file;
  if (file.Open(name, dos::kAccessRead | dos::kShareDenyNone) != dos::kOk) return false;
  if (int err = file.Close(); err != dos::kOk) {
    throw std::runtime_error("closing " + name + " failed: DOS error " + std::to_string(err));
  }
  return true;
}

void DeleteIfExists(const std::string& name) {
  // Another node may have erased it in between; that is no failure here.
  if (FileExists(name)) (void)platform::dos::Erase(name);
}

}  // namespace module
