// What every backend shares: the backend in force and the hand-back target.
#include "platform/platform.h"

namespace kalvex {

namespace {

EnginePlatform* g_installed = nullptr;
HandBackFn g_handBack = nullptr;
void* g_handBackContext = nullptr;

}  // namespace

EnginePlatform& enginePlatform() { return g_installed != nullptr ? *g_installed : nativePlatform(); }

void setEnginePlatform(EnginePlatform* platform) { g_installed = platform; }

void setHandBackTarget(HandBackFn fn, void* context) {
  g_handBack = fn;
  g_handBackContext = context;
}

void handBackToTarget(RunRequest* request) {
  if (g_handBack != nullptr) g_handBack(request, g_handBackContext);
}

void EnginePlatform::handBack(RunRequest* request) { handBackToTarget(request); }

}  // namespace kalvex
