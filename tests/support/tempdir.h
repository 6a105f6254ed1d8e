// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace zktest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes a file below the folder (creating its folders) and returns its path.
  std::filesystem::path Write(const std::string& rel, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// Runs a command line through /bin/sh and returns its exit status.
int RunShell(const std::string& command);

}  // namespace zktest
