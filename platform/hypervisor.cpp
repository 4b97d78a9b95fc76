// The hypervisor a processor reports, for both systems' descriptions of the environment.
#include <cstring>

#include "platform/system.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define KALVEX_HAS_CPUID 1
#endif

namespace kalvex {

// Gives nullopt when the processor cannot be asked, "none" when it reports no hypervisor, else a
// known name or the signature's own printable characters.
std::optional<std::string> hypervisorOfProcessor() {
#ifdef KALVEX_HAS_CPUID
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return std::nullopt;
  // Bit 31 of ecx tells that a hypervisor is present; without it leaf 0x40000000 holds no
  // signature to read.
  if ((c & (1u << 31)) == 0) return "none";
  // Leaf 0x40000000: the hypervisor's vendor signature in ebx, ecx, edx.
  __cpuid(0x40000000u, a, b, c, d);
  // Twelve signature bytes and a closing zero; a shorter one such as KVMKVMKVM, nine letters
  // padded with zeros, ends at its first zero and so still matches.
  char signature[13] = {};
  std::memcpy(signature, &b, 4);
  std::memcpy(signature + 4, &c, 4);
  std::memcpy(signature + 8, &d, 4);
  const std::string text(signature);
  static const struct {
    const char* signature;
    const char* name;
  } kKnown[] = {{"KVMKVMKVM", "KVM"},       {"Microsoft Hv", "Hyper-V"}, {"VMwareVMware", "VMware"},
                {"XenVMMXenVMM", "Xen"},    {"TCGTCGTCGTCG", "QEMU"},    {"VBoxVBoxVBox", "VirtualBox"},
                {"bhyve bhyve ", "bhyve"},  {" lrpepyh  vr", "Parallels"}, {"ACRNACRNACRN", "ACRN"}};
  for (const auto& known : kKnown) {
    if (text == known.signature) return std::string(known.name);
  }
  std::string name;
  for (char ch : text) {
    if (ch >= ' ' && ch <= '~') name += ch;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? std::string("an unnamed hypervisor") : name;
#else
  return std::nullopt;
#endif
}

}  // namespace kalvex
