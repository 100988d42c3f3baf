/*
 * Checks a plug-in module before it is loaded by comparing its ELF identification bytes and header
 * with the running executable's own header, read from /proc/self/exe. It throws a runtime error
 * for a folder, FIFO or device, for a module of the other word size, byte order or machine, and
 * for one whose program headers, loadable segments or section table reach past the end of the
 * file. Anything that is not clearly wrong returns quietly: a file that cannot be opened or read,
 * one that is not ELF, or a tool whose own header cannot be read. Only a 64-bit tool goes on to
 * the header and offset checks.
 */
#include "PluginFileCheck.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "RenderError.h"

namespace vexal {

namespace {

// Reads `size` bytes at `offset`; false when the file is shorter.
bool readAt(int descriptor, void* destination, std::size_t size, off_t offset) {
  // pread leaves the file position alone, so reads at different offsets can share one descriptor.
  // A short read and an error both give false.
  return pread(descriptor, destination, size, offset) == static_cast<ssize_t>(size);
}

// The ELF header of the running tool: modules must match its class, byte order and machine.
bool ownHeader(Elf64_Ehdr& header) {
  // Reads sizeof(Elf64_Ehdr) bytes whatever the tool's class; for a 32-bit tool only the e_ident
  // bytes are used later.
  const int descriptor = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  const bool read = readAt(descriptor, &header, sizeof header, 0);
  close(descriptor);
  return read;
}

std::string machineName(unsigned machine) {
  switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "32-bit x86";
    case EM_AARCH64: return "64-bit ARM";
    case EM_ARM: return "32-bit ARM";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "64-bit POWER";
    case EM_S390: return "IBM Z";
    default: return "ELF machine " + std::to_string(machine);
  }
}

// Owns the descriptor and closes it on every exit, the throws included. A failed open leaves -1,
// which the checks below take as "leave it to the loader".
class ModuleFile {
 public:
  // Without blocking: opening a FIFO to read would wait for a writer that never comes.
  explicit ModuleFile(const std::filesystem::path& path)
      : descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~ModuleFile() {
    if (descriptor >= 0) close(descriptor);
  }
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;
  int descriptor;
};

}  // namespace

void checkPluginFile(const std::filesystem::path& module) {
  const ModuleFile file(module);
  struct stat status {};
  unsigned char identification[EI_NIDENT] = {};
  // A successfully opened file that is not regular is refused here with its kind. A failed open or
  // fstat falls through to the quiet return below.
  if (file.descriptor >= 0 && fstat(file.descriptor, &status) == 0 && !S_ISREG(status.st_mode)) {
    // The loader would block on a FIFO, and read a device without end.
    throw runtimeError("plug-in " + module.string() + " is not a file: " +
                       (S_ISDIR(status.st_mode)    ? "a folder"
                        : S_ISFIFO(status.st_mode) ? "a FIFO"
                        : S_ISCHR(status.st_mode)  ? "a character device"
                                                   : "a special file"));
  }
  // The EI_NIDENT bytes hold the magic, class and byte-order bytes compared below.
  if (file.descriptor < 0 || fstat(file.descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
      !readAt(file.descriptor, identification, sizeof identification, 0) ||
      std::memcmp(identification, ELFMAG, SELFMAG) != 0) {
    return;
  }
  Elf64_Ehdr own{};
  if (!ownHeader(own)) {
    return;
  }
  const std::string name = "plug-in " + module.string();
  if (identification[EI_CLASS] != own.e_ident[EI_CLASS]) {
    throw runtimeError(name + " is a " +
                       (identification[EI_CLASS] == ELFCLASS32 ? "32-bit" : "64-bit") +
                       " module; vexal-render loads " +
                       (own.e_ident[EI_CLASS] == ELFCLASS32 ? "32-bit" : "64-bit") + " ones");
  }
  // Past this check both the module and the tool are 64-bit with the same byte order, so the
  // Elf64_Ehdr fields read next can be taken at face value.
  if (identification[EI_DATA] != own.e_ident[EI_DATA] || own.e_ident[EI_CLASS] != ELFCLASS64) {
    if (identification[EI_DATA] != own.e_ident[EI_DATA]) {
      throw runtimeError(name + " is built for a machine of the other byte order");
    }
    return;  // a 32-bit build of the tool: the loader's own checks are left to speak
  }
  Elf64_Ehdr header{};
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Every damage report names the furthest byte the header points to, next to the file's real
  // size.
  const auto cutShort = [&](std::uint64_t needed) {
    return runtimeError(name + " is cut short or damaged: its header places data up to byte " +
                        std::to_string(needed) + ", the file has " + std::to_string(size));
  };
  if (!readAt(file.descriptor, &header, sizeof header, 0)) {
    throw cutShort(sizeof header);
  }
  if (header.e_machine != own.e_machine) {
    throw runtimeError(name + " is built for " + machineName(header.e_machine) +
                       "; this vexal-render runs on " + machineName(own.e_machine));
  }
  // The section-header table ends at its offset plus the entry count times the entry size, summed
  // in 64 bits.
  const std::uint64_t sectionsEnd =
      header.e_shoff + std::uint64_t{header.e_shnum} * header.e_shentsize;
  const std::uint64_t programEnd =
      header.e_phoff + std::uint64_t{header.e_phnum} * header.e_phentsize;
  // An entry size that differs from Elf64_Phdr's is reported with the same cut-short message as a
  // table past the end.
  if (programEnd > size || header.e_phentsize != sizeof(Elf64_Phdr)) {
    throw cutShort(programEnd);
  }
  for (unsigned index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr segment{};
    if (!readAt(file.descriptor, &segment, sizeof segment,
                static_cast<off_t>(header.e_phoff + index * sizeof segment))) {
      throw cutShort(programEnd);
    }
    // Only PT_LOAD segments are mapped from the file, so only their p_offset + p_filesz must fall
    // within it.
    if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > size) {
      throw cutShort(segment.p_offset + segment.p_filesz);
    }
  }
  // The section table is checked last, after every program header has passed.
  if (sectionsEnd > size) {
    throw cutShort(sectionsEnd);
  }
}

}  // namespace vexal
