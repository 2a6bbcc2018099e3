// Where TREVO looks for its optimizer program: beside the running program, and in library use in
// the bin/ of the prefix that holds the library (not beside the host program).
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <filesystem>

#include "util/process.h"

namespace fs = std::filesystem;

TEST(PernoLookup, BesideTheProgram) {
  EXPECT_EQ(trv::perno_default_path(), fs::read_symlink("/proc/self/exe").parent_path() / "trvperno");
}

TEST(PernoLookup, InLibraryUseTheBinOfTheLibrarysPrefix) {
  void* lib = dlopen(PERNO_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Probe = const char* (*)();
  const auto probe = reinterpret_cast<Probe>(dlsym(lib, "probe_perno_path"));
  ASSERT_NE(probe, nullptr);
  const fs::path prefix = fs::canonical(fs::path(PERNO_PROBE).parent_path()).parent_path();
  EXPECT_EQ(fs::path(probe()), prefix / "bin" / "trvperno");
  dlclose(lib);
}
