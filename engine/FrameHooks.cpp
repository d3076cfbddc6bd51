/*
 * Loads shared-library frame hooks by name and runs them over decoded pictures. Add opens the
 * module through a cache shared by the whole process, resolves its required Process entry and its
 * optional Release entry, and, only when extra arguments follow the name, calls Configure to fill
 * the hook's opaque context. The hook is appended only once every step has succeeded. Process
 * makes the frame writable once, then hands its planes to each hook in turn. Release gives each
 * context back before emptying the list.
 */
#include "engine/FrameHooks.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "media/FFmpegEntryPoints.h"

namespace {

// Modules stay loaded for the process's life, keyed by the name they were given as.
void* LoadModule(const std::string& name) {
  // Function-local statics are shared by every TFrameHooks in the process, so the mutex serialises
  // lookups and inserts from concurrent callers.
  static std::mutex mutex;
  static std::map<std::string, void*> modules;
  std::lock_guard lock(mutex);
  auto it = modules.find(name);
  if (it != modules.end()) return it->second;
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A failed dlopen is not cached, so a later call with the same name tries the load again.
  if (handle) modules.emplace(name, handle);
  return handle;
}

void LogError(const char* format, const std::string& name) { Lib.av_log(nullptr, AV_LOG_ERROR, format, name.c_str()); }

}  // namespace

bool TFrameHooks::Add(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  const std::string& name = arguments[0];
  void* module = LoadModule(name);
  if (!module) {
    // Only reached after dlopen itself failed, so dlerror holds that failure's message.
    Lib.av_log(nullptr, AV_LOG_ERROR, "%s\n", dlerror());
    return false;
  }
  THook hook;
  hook.Process = reinterpret_cast<TFrameHookProcess>(dlsym(module, "Process"));
  if (!hook.Process) {
    LogError("Failed to find Process entrypoint in %s\n", name);
    return false;
  }
  // A module without Release is accepted; Release skips hooks whose pointer is null.
  hook.ReleaseContext = reinterpret_cast<TFrameHookRelease>(dlsym(module, "Release"));
  // Configure receives the whole argument list, module name first, as an argv ending in a null
  // pointer; a nonzero return rejects the hook.
  if (arguments.size() > 1) {
    auto configure = reinterpret_cast<TFrameHookConfigure>(dlsym(module, "Configure"));
    if (!configure) {
      LogError("Failed to find Configure entrypoint in %s\n", name);
      return false;
    }
    // Copied because Configure takes mutable char pointers; the copies live until the end of this
    // block, past the call.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& piece : copies) argv.push_back(piece.data());
    argv.push_back(nullptr);
    if (configure(&hook.Context, static_cast<int>(copies.size()), argv.data()) != 0) {
      LogError("Failed to Configure %s\n", name);
      return false;
    }
  }
  Hooks.push_back(hook);
  return true;
}

void TFrameHooks::Process(AVFrame* frame, int64_t timeUs) {
  // Making the frame writable first lets hooks edit the planes in place without touching buffers
  // other references share. If that fails, no hook runs and the frame passes through unchanged.
  if (Hooks.empty() || Lib.av_frame_make_writable(frame) < 0) return;
  for (const THook& hook : Hooks)
    hook.Process(hook.Context, frame->data, frame->linesize, frame->format, frame->width, frame->height, timeUs);
}

void TFrameHooks::Release() {
  for (const THook& hook : Hooks)
    if (hook.ReleaseContext) hook.ReleaseContext(hook.Context);
  // Clearing makes a second call, such as the destructor's after an explicit Release, do nothing.
  Hooks.clear();
}
