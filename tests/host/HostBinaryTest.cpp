// The built module as the dynamic loader sees it, read straight from its ELF file: the symbols it
// exports and the shared libraries it needs.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/host/PluginHostTest.h"
#include "tests/support/SanitizedBuild.h"

namespace vexal::test {
namespace {

// Loads the whole file once and answers from the bytes in memory, walking the 64-bit section
// headers to find the dynamic symbol table and the dynamic section.
class ElfFile {
 public:
  // A file that cannot be opened leaves bytes empty, so valid reports false.
  explicit ElfFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // Checks only the size of an ELF header, the magic bytes and the 64-bit class; the other readers
  // assume these checks held.
  bool valid() const {
    return bytes.size() >= sizeof(Elf64_Ehdr) && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0 &&
           bytes[EI_CLASS] == ELFCLASS64;
  }

  // Defined global and weak symbols of the dynamic symbol table, by name, with their addresses.
  std::map<std::string, Elf64_Addr> exportedSymbols() const {
    std::map<std::string, Elf64_Addr> symbols;
    // Each symbol table's sh_link gives the index of the section that holds its string table.
    for (const Elf64_Shdr& section : sections(SHT_DYNSYM)) {
      const Elf64_Shdr& names = sectionAt(section.sh_link);
      for (std::size_t at = section.sh_offset + sizeof(Elf64_Sym);  // entry 0 is the null symbol
           at + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size; at += sizeof(Elf64_Sym)) {
        const auto symbol = read<Elf64_Sym>(at);
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        // Undefined entries are imports, and local bindings stay hidden, so neither counts as
        // exported.
        if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK))
          continue;
        // A name seen twice keeps the last address read.
        symbols[text(names, symbol.st_name)] = symbol.st_value;
      }
    }
    return symbols;
  }

  // The DT_NEEDED entries of the dynamic section.
  std::set<std::string> neededLibraries() const {
    std::set<std::string> needed;
    for (const Elf64_Shdr& section : sections(SHT_DYNAMIC)) {
      const Elf64_Shdr& names = sectionAt(section.sh_link);
      for (std::size_t at = section.sh_offset;
           at + sizeof(Elf64_Dyn) <= section.sh_offset + section.sh_size; at += sizeof(Elf64_Dyn)) {
        const auto entry = read<Elf64_Dyn>(at);
        // A DT_NULL tag ends the entries even when the section has room for more.
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED) needed.insert(text(names, entry.d_un.d_val));
      }
    }
    return needed;
  }

 private:
  // An offset whose record would run past the end gives a zero-filled record instead of a read
  // outside bytes.
  template <typename Record>
  Record read(std::size_t offset) const {
    Record record{};
    if (offset + sizeof(Record) <= bytes.size())
      std::memcpy(&record, &bytes[offset], sizeof record);
    return record;
  }
  // Header positions use the file's own entry size, e_shentsize, not sizeof(Elf64_Shdr).
  Elf64_Shdr sectionAt(std::size_t index) const {
    const auto header = read<Elf64_Ehdr>(0);
    return read<Elf64_Shdr>(header.e_shoff + index * header.e_shentsize);
  }
  std::vector<Elf64_Shdr> sections(Elf64_Word type) const {
    std::vector<Elf64_Shdr> found;
    const auto header = read<Elf64_Ehdr>(0);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
      if (sectionAt(i).sh_type == type) found.push_back(sectionAt(i));
    }
    return found;
  }
  // Reads from the table's start plus offset up to a NUL or the end of the bytes, whichever comes
  // first.
  std::string text(const Elf64_Shdr& table, std::size_t offset) const {
    std::string result;
    for (std::size_t at = table.sh_offset + offset; at < bytes.size() && bytes[at] != '\0'; ++at) {
      result += bytes[at];
    }
    return result;
  }

  std::vector<char> bytes;
};

// The set check catches extra or missing names, and the address check shows that both names denote
// one entry.
TEST(HostBinary, ExportsExactlyTheEntryUnderItsTwoNames) {
  const ElfFile module(pluginPath);
  ASSERT_TRUE(module.valid()) << pluginPath;
  const std::map<std::string, Elf64_Addr> symbols = module.exportedSymbols();
  std::set<std::string> names;
  for (const auto& [name, address] : symbols) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "main"}));
  ASSERT_EQ(symbols.count("main"), 1u);
  ASSERT_EQ(symbols.count("VSTPluginMain"), 1u);
  EXPECT_EQ(symbols.at("main"), symbols.at("VSTPluginMain"));
}

TEST(HostBinary, NeedsNothingBeyondTheCRuntime) {
  if (VEXAL_TEST_SANITIZED) GTEST_SKIP() << "a sanitized module needs the sanitizer's runtime";
  const ElfFile module(pluginPath);
  ASSERT_TRUE(module.valid()) << pluginPath;
  const std::set<std::string> needed = module.neededLibraries();
  for (const std::string& library : needed) {
    // rfind at position 0 tests for a prefix, so any loader name starting with ld-linux passes.
    EXPECT_TRUE(library == "libc.so.6" || library == "libm.so.6" ||
                library.rfind("ld-linux", 0) == 0)
        << "needs " << library;
  }
  // Any module calls into libc; its absence would mean the dynamic section was misread.
  EXPECT_EQ(needed.count("libc.so.6"), 1u);
}

}  // namespace
}  // namespace vexal::test
