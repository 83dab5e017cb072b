// `qz license` names exactly the open-source libraries that the built program links:
// the shared libraries its ELF file needs, each mapped to its component address.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e/cli.h"

namespace e2e {
namespace {

// The component address of every library qz may link, by the name of its shared
// object without the version. A library that qz starts to link needs a line here
// and its address in cmd/qz/cmd/license.txt.
const std::map<std::string, std::string> kComponents = {
    {"libcurl.so", "https://curl.se/"},
    {"libarchive.so", "https://www.libarchive.org/"},
    {"libz.so", "https://zlib.net/"},
    {"libgit2.so", "https://libgit2.org/"},
    {"libre2.so", "https://github.com/google/re2"},
    {"libpcre2-8.so", "https://www.pcre.org/"},
    {"libcrypto.so", "https://www.openssl.org/"},
    {"libssl.so", "https://www.openssl.org/"},
};

// The C and C++ runtimes of the system and the compiler, which every program links.
const std::set<std::string> kRuntime = {"libc.so",       "libm.so",    "libstdc++.so", "libgcc_s.so",
                                        "libpthread.so", "libdl.so",   "librt.so",     "libasan.so",
                                        "libubsan.so",   "liblsan.so", "libtsan.so",   "libatomic.so"};

template <typename T>
T ReadAt(std::ifstream& in, std::streamoff offset) {
  T value{};
  in.seekg(offset);
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  if (!in) throw std::runtime_error("short ELF file");
  return value;
}

// The DT_NEEDED entries of a 64-bit ELF file.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const auto header = ReadAt<Elf64_Ehdr>(in, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error(path + " is not a 64-bit ELF file");
  }
  auto section = [&](size_t i) {
    return ReadAt<Elf64_Shdr>(in, static_cast<std::streamoff>(header.e_shoff + i * header.e_shentsize));
  };
  std::vector<std::string> needed;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const auto dynamic = section(i);
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    const auto strings = section(dynamic.sh_link);
    for (size_t k = 0; k < dynamic.sh_size / sizeof(Elf64_Dyn); ++k) {
      const auto entry = ReadAt<Elf64_Dyn>(in, static_cast<std::streamoff>(dynamic.sh_offset + k * sizeof(Elf64_Dyn)));
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED) continue;
      in.seekg(static_cast<std::streamoff>(strings.sh_offset + entry.d_un.d_val));
      std::string name;
      std::getline(in, name, '\0');
      needed.push_back(name);
    }
  }
  return needed;
}

TEST(License, ListsExactlyTheLinkedLibraries) {
  std::set<std::string> linked;
  for (const auto& soname : NeededLibraries(QZ_BINARY)) {
    const std::string name = soname.substr(0, soname.find(".so")) + ".so";
    if (kRuntime.count(name) || name.rfind("ld-linux", 0) == 0) continue;
    auto it = kComponents.find(name);
    if (it == kComponents.end()) {
      ADD_FAILURE() << "qz links " << soname << ", which has no component address here nor in license.txt";
      continue;
    }
    linked.insert(it->second);
  }
  EXPECT_FALSE(linked.empty());

  Qz qz;
  qz.PrepareConfig();
  auto r = qz.Run({"license"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string rule = std::string(104, '-') + "\n\n";
  const auto at = r.out.find(rule);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::vector<std::string> listed;
  std::istringstream lines(r.out.substr(at + rule.size()));
  for (std::string line; std::getline(lines, line);) listed.push_back(line);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size()) << "an address listed twice";
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), linked);
}

}  // namespace
}  // namespace e2e
