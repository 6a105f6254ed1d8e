/*
 * Makes a uniquely named folder that lives as long as its object, and runs shell commands.
 */
#include "support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zktest {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "zktest-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ holds the real name only afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // With ec, a failed removal is dropped instead of thrown from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& rel, const std::string& bytes) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return p;
}

int RunShell(const std::string& command) {
  int rc = std::system(command.c_str());
  // A command killed by a signal gives -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace zktest
