#include "avx2_only_cpu.h"

#include <asm/prctl.h>
#include <cpuid.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>

namespace zelcor::bench {
namespace {

bool g_asked = false;
std::atomic<bool> g_active{false};

// The sites that executed a cpuid, each with its count; a fixed table filled from the signal
// handler without allocating.
struct Site {
  std::atomic<uintptr_t> address{0};
  std::atomic<unsigned> count{0};
};
constexpr int kSites = 256;
Site g_sites[kSites];

void count_site(uintptr_t address) {
  for (Site& site : g_sites) {
    uintptr_t expected = 0;
    if (site.address.compare_exchange_strong(expected, address) || expected == address) {
      site.count.fetch_add(1);
      return;
    }
  }
}

bool set_cpuid_faulting(bool on) { return syscall(SYS_arch_prctl, ARCH_SET_CPUID, on ? 0 : 1) == 0; }

// Leaf 7 subleaf 0: EBX AVX512F, DQ, IFMA, PF, ER, CD, BW, VL; ECX AVX512_VBMI, VBMI2, GFNI,
// AVX512_VNNI, BITALG, VPOPCNTDQ; EDX 4VNNIW, 4FMAPS, VP2INTERSECT, AMX_BF16, AVX512_FP16,
// AMX_TILE, AMX_INT8. Leaf 7 subleaf 1: EAX AVX-VNNI, AVX512_BF16, AVX-IFMA; EDX AVX-VNNI-INT8,
// AVX-NE-CONVERT.
constexpr uint32_t bit(int n) { return uint32_t{1} << n; }
constexpr uint32_t kLeaf7Ebx = bit(16) | bit(17) | bit(21) | bit(26) | bit(27) | bit(28) | bit(30) | bit(31);
constexpr uint32_t kLeaf7Ecx = bit(1) | bit(6) | bit(8) | bit(11) | bit(12) | bit(14);
constexpr uint32_t kLeaf7Edx = bit(2) | bit(3) | bit(8) | bit(22) | bit(23) | bit(24) | bit(25);
constexpr uint32_t kLeaf7Sub1Eax = bit(4) | bit(5) | bit(23);
constexpr uint32_t kLeaf7Sub1Edx = bit(4) | bit(5);

void on_segv(int signal, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* regs = uc->uc_mcontext.gregs;
  const auto* ip = reinterpret_cast<const unsigned char*>(regs[REG_RIP]);
  if (ip[0] != 0x0f || ip[1] != 0xa2) {
    // A fault of the program's own: let it take its default course.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    return;
  }
  const auto leaf = static_cast<uint32_t>(regs[REG_RAX]);
  const auto subleaf = static_cast<uint32_t>(regs[REG_RCX]);
  uint32_t a = 0, b = 0, c = 0, d = 0;
  set_cpuid_faulting(false);
  __cpuid_count(leaf, subleaf, a, b, c, d);
  set_cpuid_faulting(true);
  if (leaf == 7 && subleaf == 0) {
    b &= ~kLeaf7Ebx;
    c &= ~kLeaf7Ecx;
    d &= ~kLeaf7Edx;
  } else if (leaf == 7 && subleaf == 1) {
    a &= ~kLeaf7Sub1Eax;
    d &= ~kLeaf7Sub1Edx;
  }
  regs[REG_RAX] = a;
  regs[REG_RBX] = b;
  regs[REG_RCX] = c;
  regs[REG_RDX] = d;
  count_site(static_cast<uintptr_t>(regs[REG_RIP]));
  regs[REG_RIP] += 2;
}

// Runs before the initialisers of every shared object, so none of them reads the CPU's own
// answers first; the faulting setting passes to every thread started later.
// The environment comes as an argument: the C library may not have published it yet.
void start_mask(int, char**, char** environment) {
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry)
    g_asked = g_asked || std::strcmp(*entry, "ZELCOR_BENCH_AVX2_ONLY=1") == 0;
  if (!g_asked) return;
  struct sigaction action {};
  action.sa_sigaction = on_segv;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, nullptr) != 0) return;
  g_active = set_cpuid_faulting(true);
}

__attribute__((section(".preinit_array"), used)) void (*const g_start_mask)(int, char**, char**) = start_mask;

}  // namespace

bool avx2_only_cpu() { return g_active.load(); }

std::string avx2_only_cpu_report() {
  if (!g_active.load())
    return g_asked
               ? "# cpu features: ZELCOR_BENCH_AVX2_ONLY=1 asked, but this CPU or kernel cannot fault on cpuid: "
                 "the machine's own features are in use\n"
               : "# cpu features: the machine's own\n";
  std::map<std::string, unsigned> by_object;
  for (const Site& site : g_sites) {
    const uintptr_t address = site.address.load();
    if (address == 0) break;
    Dl_info where{};
    const std::string object = dladdr(reinterpret_cast<void*>(address), &where) != 0 && where.dli_fname != nullptr
                                   ? std::filesystem::path(where.dli_fname).filename().string()
                                   : "(objects unloaded since)";
    by_object[object] += site.count.load();
  }
  std::string line = "# cpu features: masked to an AVX2-only CPU (no AVX-512, AVX-VNNI or GFNI); cpuid answered for";
  for (const auto& [object, count] : by_object) line += " " + object + " x" + std::to_string(count);
  return line + "\n";
}

}  // namespace zelcor::bench
