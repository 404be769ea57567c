#pragma once
// What our seal provider serves, kept in a folder ($SEALPROVIDER_HOME, else
// $XDG_DATA_HOME/sealprovider, else ~/.local/share/sealprovider) in one file, "seals.json": per key
// device (its SKF device name) the seals in list order, each with its ID, its name and its DER.
// Names are UTF-8 here; the provider interface speaks CP936.
#include <cstdint>
#include <string>
#include <vector>

namespace sealprovider {

struct StoredSeal {
  std::string id, name;
  std::vector<uint8_t> der;
};

struct DeviceSeals {
  std::string device;
  std::vector<StoredSeal> seals;
};

struct Seals {
  std::vector<DeviceSeals> devices;
  DeviceSeals* Find(const std::string& device);
};

std::string DefaultHome();

// Reads the folder's seals: none when it has no file yet; false when the file is broken or is no
// regular file (a FIFO fails at once).
bool ReadSeals(const std::string& folder, Seals& seals, std::string* error = nullptr);
// Writes them (the folder made when missing, mode 0700; the file through a rename, mode 0600).
bool WriteSeals(const std::string& folder, const Seals& seals, std::string* error = nullptr);

}  // namespace sealprovider
