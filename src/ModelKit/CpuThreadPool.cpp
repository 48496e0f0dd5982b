/*
 * Reaches ggml's thread pool functions through pointers looked up once at run time and then shared
 * by the whole process. New hands out a pool only when both create and free were found; Pause does
 * nothing where its function is absent. The CPU back end has to be registered before the first
 * call, because a failed lookup is remembered too.
 */
#include "ModelKit/CpuThreadPool.h"

#include <dlfcn.h>

#include <ggml-backend.h>

namespace TessalineQuillmere::ModelKit::CpuThreadPool {
namespace {

struct Functions {
    decltype(&ggml_threadpool_new) create = nullptr;
    decltype(&ggml_threadpool_free) free = nullptr;
    decltype(&ggml_threadpool_pause) pause = nullptr;
};

template <typename Function>
Function Lookup(ggml_backend_reg_t cpu, const char* name) {
    return reinterpret_cast<Function>(ggml_backend_reg_get_proc_address(cpu, name));
}

const Functions& Resolve() {
    static const Functions functions = [] {
        Functions found;
        ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
        if (!cpu)
            return found;
        found.create = Lookup<decltype(found.create)>(cpu, "ggml_threadpool_new");
        found.free = Lookup<decltype(found.free)>(cpu, "ggml_threadpool_free");
        // The registry hands out no pause; the module that holds the other two has it.
        Dl_info module{};
        if (found.create && dladdr(reinterpret_cast<void*>(found.create), &module) && module.dli_fname) {
            // RTLD_NOLOAD yields a handle only for a module already in memory, so this cannot
            // bring in a second copy.
            if (void* handle = dlopen(module.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
                found.pause = reinterpret_cast<decltype(found.pause)>(dlsym(handle, "ggml_threadpool_pause"));
                dlclose(handle);  // the reference that RTLD_NOLOAD took; the module stays loaded
            }
        }
        return found;
    }();
    return functions;
}

}  // namespace

ggml_threadpool* New(int threads) {
    const Functions& functions = Resolve();
    if (!functions.create || !functions.free)
        return nullptr;
    ggml_threadpool_params params = ggml_threadpool_params_default(threads);
    return functions.create(&params);
}

void Pause(ggml_threadpool* pool) {
    if (pool && Resolve().pause)
        Resolve().pause(pool);
}

void Free(ggml_threadpool* pool) {
    // The pointer needs no check here: New returns a pool only if free was found.
    if (pool)
        Resolve().free(pool);
}

}  // namespace TessalineQuillmere::ModelKit::CpuThreadPool
