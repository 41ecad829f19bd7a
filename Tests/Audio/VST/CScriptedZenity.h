#pragma once
// Test support: a file dialog the test answers. "zenity" found first on the
// PATH prints the file the test chose, as the real program prints the
// user's choice; the PATH comes back as it was when the object goes.
//
// Threads: the test's main thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace kel::bundletest {

class CScriptedZenity {
public:
  CScriptedZenity() {
    char folder[] = "/tmp/kel-zenity-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      ADD_FAILURE() << "no folder for the dialog";
      return;
    }
    folder_ = folder;
    const char* path = std::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    answer("");
  }
  ~CScriptedZenity() {
    setenv("PATH", oldPath_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The next dialogs choose file (empty: the user cancels). The arguments
  // of the last run are kept beside it.
  void answer(const std::string& file) {
    setenv("PATH", (folder_ + ":" + oldPath_).c_str(), 1);
    const std::string script = folder_ + "/zenity";
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << folder_ << "/arguments'\n";
    if (file.empty())
      out << "exit 1\n";
    else
      out << "printf '%s\\n' '" << file << "'\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  // The program is not there at all: the PATH leaves out every folder that
  // holds one (the desktop's own too); xdotool, which the test runs, is
  // linked in beside.
  void remove() {
    std::filesystem::remove(folder_ + "/zenity");
    std::string path = folder_;
    std::size_t start = 0;
    while (start <= oldPath_.size()) {
      std::size_t end = oldPath_.find(':', start);
      if (end == std::string::npos)
        end = oldPath_.size();
      const std::string folder = oldPath_.substr(start, end - start);
      start = end + 1;
      if (folder.empty())
        continue;
      std::error_code ignored;
      if (!std::filesystem::exists(folder + "/zenity", ignored))
        path += ":" + folder;
      else if (std::filesystem::exists(folder + "/xdotool", ignored) &&
               !std::filesystem::exists(folder_ + "/xdotool", ignored))
        std::filesystem::create_symlink(folder + "/xdotool", folder_ + "/xdotool", ignored);
    }
    setenv("PATH", path.c_str(), 1);
  }
  std::string lastArguments() const {
    std::ifstream in(folder_ + "/arguments");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string& folder() const { return folder_; }

private:
  std::string folder_;
  std::string oldPath_;
};

} // namespace kel::bundletest
