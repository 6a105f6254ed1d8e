// Writes a "QLX Device Setup" holding simulation players into a settings
// folder, for tests that start the application with players configured.
// The unit layout is the stored one: 5000 bytes of driver settings, u16 type
// at 5000, the length-prefixed name at 5002, u32 id at 5068, u32 flags at
// 5072; 5396 bytes per unit, host order.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace zktest {

// One unit per (name, id); type 14, the simulation player. Returns the file.
inline std::filesystem::path WriteSimulationSetup(const std::filesystem::path& settingsFolder,
                                                  const std::vector<std::pair<std::string, std::uint32_t>>& players) {
  constexpr std::size_t kUnit = 5396;
  std::string bytes(kUnit * players.size(), '\0');
  for (std::size_t i = 0; i < players.size(); ++i) {
    char* u = bytes.data() + i * kUnit;
    const std::uint16_t type = 14;
    std::memcpy(u + 5000, &type, 2);
    const std::string& name = players[i].first;
    const std::size_t n = name.size() < 63 ? name.size() : 63;
    u[5002] = char(n);
    std::memcpy(u + 5003, name.data(), n);
    std::memcpy(u + 5068, &players[i].second, 4);
  }
  std::filesystem::create_directories(settingsFolder);
  std::filesystem::path file = settingsFolder / "QLX Device Setup.intel";
  std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return file;
}

}  // namespace zktest
