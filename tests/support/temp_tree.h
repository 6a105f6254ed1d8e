// A temporary folder (zktest::TempDir) addressed by POSIX path strings, for
// the tests of the file layer: tree / "a/b" is the path of a/b below it.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "support/tempdir.h"

class TempTree : public zktest::TempDir {
 public:
  std::string operator/(const std::string& rel) const { return str() + "/" + rel; }
  std::string Read(const std::string& rel) const {
    std::ifstream in(str() + "/" + rel, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};
